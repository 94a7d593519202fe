// The questions and file-system permissions of a session.
