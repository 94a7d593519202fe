/*
 * Maps the system id of a requested schema, DTD or entity to a slot of the embedded texts and
 * wraps that text in a memory source. The lookup goes through a fixed table in which several ids
 * may share a slot, such as a full address and a bare file name. An id outside the table gets a
 * source of length 0 in place of a null pointer.
 */
#include "XMLEntityResolverImpl.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/XMLString.hpp>

#include "EmbeddedSchemas.h"

namespace {

struct SystemId {
  const XMLCh* pszId;
  int nSlot;
};

#define W3C u"http://www.w3.org"
#define ETSI u"http://uri.etsi.org"

// Compared exactly: letter case matters, nothing is resolved against a base.
const SystemId s_systemIds[] = {
    {W3C "/2001/XMLSchema.dtd", 0},
    {u"XMLSchema.dtd", 0},
    {u"datatypes.dtd", 1},
    {W3C "/2001/xml.xsd", 2},
    {W3C "/TR/2002/REC-xmldsig-core-20020212/xmldsig-core-schema.xsd", 3},
    {W3C "/TR/2008/REC-xmldsig-core-20080610/xmldsig-core-schema.xsd", 3},
    {u"xmldsig-core-schema.xsd", 3},
    {ETSI "/02231/v3.1.2/tsl.xsd", 4},
    {u"ts_102231v030102_xsd.xsd", 4},
    {ETSI "/01903/v1.3.2/XAdES.xsd", 5},
    {u"XAdES.xsd", 5},
    {u"ts_102231v030102_additionaltypes_xsd.xsd", 6},
    {u"ts_102918v010201.xsd", 7},
    {u"urn:oasis:names:tc:opendocument:xmlns:digitalsignature:1.0", 8},
    {u"ds.xsd", 8},
    {u"ts_119612v020201_201601xsd.xsd", 9},
    {ETSI "/01903/v1.4.1/XAdESv141.xsd", 10},
    {u"XAdESv141.xsd", 10},
    {u"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0", 11},
    {u"OpenDocument_manifest.xsd", 11},
    {u"ts_119612v020101_additionaltypes_xsd.xsd", 12},
    {u"ts_119612v020101_sie_xsd.xsd", 13},
    {ETSI "/19612/v2.2.1/ts_119612v020101_sie_xsd.xsd", 13},
};

#undef W3C
#undef ETSI

}  // namespace

int XMLEntityResolverImpl::EmbeddedSlot(const XMLCh* pszSystemId) {
  if (pszSystemId == nullptr) return -1;
  // The first match wins, so an id should stand in the table once.
  for (const SystemId& id : s_systemIds)
    if (xc::XMLString::equals(pszSystemId, id.pszId)) return id.nSlot;
  return -1;
}

xc::InputSource* XMLEntityResolverImpl::resolveEntity(xc::XMLResourceIdentifier* pResource) {
  const XMLCh* pszSystemId = pResource != nullptr ? pResource->getSystemId() : nullptr;
  int nSlot = EmbeddedSlot(pszSystemId);
  if (nSlot < 0) {
    // An unknown entity, DTD or schema reads as nothing: an entity expands
    // to no text, a DTD declares nothing, a schema fails to load.
    static const XMLByte s_empty[1] = {0};
    // The last argument tells the source not to adopt the buffer, which is static and so outlives
    // it. The source keeps the requested id, or an empty one if there was none.
    return new xc::MemBufInputSource(s_empty, 0, pszSystemId != nullptr ? pszSystemId : u"", false);
  }
  const SchemaText* pText = EmbeddedSchemaText((size_t)nSlot);
  // Each embedded text carries the system id "XML", whichever id was asked for.
  return new xc::MemBufInputSource(reinterpret_cast<const XMLByte*>(pText->pszText), pText->cbText, "XML", false);
}
