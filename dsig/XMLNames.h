#ifndef OVDSIG_XMLNAMES_H
#define OVDSIG_XMLNAMES_H

// The element-name table as parser (16-bit) strings. They are constants of
// the library: nothing builds or frees them, and they live as long as it.

#include <xercesc/util/XercesDefs.hpp>

namespace xmlnames {

#define XML_NAME(id, text) inline constexpr const XMLCh* id = u"" text;
#include "XMLNames.def"
#undef XML_NAME

}  // namespace xmlnames

#endif
