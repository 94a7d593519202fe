# docseal against pdfsig (poppler-utils, with an NSS database made by
# certutil and pk12util), qpdf --check, openssl cms -sign and an openssl ts
# time-stamp server on 127.0.0.1.
ov_test(interop_docseal_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DocsealPeers_test.cpp
        LIBS winport ov_pdf_test_provider LABELS interop)
if(TARGET interop_docseal_test)
  add_dependencies(interop_docseal_test docseal)
endif()
