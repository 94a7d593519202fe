# The long-term validation data of PDF signatures in a started library,
# against openssl's OCSP responder and time-stamp server on 127.0.0.1, and
# through docseal with pdfsig as the peer.
ov_test(interop_pdf_validation_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PDFValidationData_test.cpp
        LIBS ovsign_objects winport LABELS interop)
if(TARGET interop_pdf_validation_test)
  target_include_directories(interop_pdf_validation_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/include
                             ${CMAKE_SOURCE_DIR}/platform/winport)
  add_dependencies(interop_pdf_validation_test authlink asnforms algobase algoext algointl docseal)
endif()
