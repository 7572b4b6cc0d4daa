# Lays out the demo folder: HALVORN.DAT holds the demo password "letmein", BOOT.DAT starts empty.
file(MAKE_DIRECTORY ${DEMO_DIR})
file(WRITE ${DEMO_DIR}/HALVORN.DAT "letmein")
file(CHMOD ${DEMO_DIR}/HALVORN.DAT PERMISSIONS OWNER_READ OWNER_WRITE)
if(NOT EXISTS ${DEMO_DIR}/BOOT.DAT)
  file(WRITE ${DEMO_DIR}/BOOT.DAT "")
endif()
