// The "Sign Web" settings and the key pre-expiration warning.
