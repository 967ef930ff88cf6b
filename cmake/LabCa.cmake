# The lab build trusts one root: the lab's own authority, made once per build tree at
# configure time. Its key stays in the build tree; the lab's fake service signs with it.
if(NOT TW_LAB_CA_DIR)
  return()
endif()
if(NOT EXISTS ${TW_LAB_CA_DIR}/ca.crt OR NOT EXISTS ${TW_LAB_CA_DIR}/ca.key)
  find_program(OPENSSL_PROGRAM openssl REQUIRED)
  file(MAKE_DIRECTORY ${TW_LAB_CA_DIR})
  execute_process(
    COMMAND ${OPENSSL_PROGRAM} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days 825
      -subj "/CN=Tarnwell Lab CA" -addext "basicConstraints=critical,CA:TRUE"
      -addext "keyUsage=critical,keyCertSign,cRLSign" -addext "subjectKeyIdentifier=hash"
      -keyout ${TW_LAB_CA_DIR}/ca.key -out ${TW_LAB_CA_DIR}/ca.crt
    RESULT_VARIABLE lab_ca_result OUTPUT_QUIET ERROR_VARIABLE lab_ca_error)
  if(NOT lab_ca_result EQUAL 0)
    message(FATAL_ERROR "make the lab CA in ${TW_LAB_CA_DIR}: ${lab_ca_error}")
  endif()
  file(CHMOD ${TW_LAB_CA_DIR}/ca.key PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
set(TW_CA_DIR ${TW_LAB_CA_DIR} CACHE PATH "Folder of the trusted root certificates (PEM .crt)" FORCE)
