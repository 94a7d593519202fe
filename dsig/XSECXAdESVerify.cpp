// The reading side of the XAdES engine (XSECXAdES.h).
