// Xerces-C 3.2 loses a few of its own records of a document type it scans
// (the W3C XML Signature schema has one), whatever the parser's settings.
// Without frame pointers in Xerces the reports stop at the scanner, so the
// suppression names the scanner's document-type and prolog steps; every
// other leak is still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:xercesc_3_2::IGXMLScanner::scanDocTypeDecl\n"
         "leak:xercesc_3_2::XMLScanner::scanProlog\n";
}
