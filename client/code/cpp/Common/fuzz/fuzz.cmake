# Fuzz targets of the common library's portable cores (included by host/CMakeLists.txt).
set(COMMON ${CPP}/Common)
lumivale_fuzz(fuzz_properties_text
  SOURCES ${COMMON}/fuzz/PropertiesTextFuzz.cpp ${COMMON}/PropertiesText.cpp
  INCLUDES ${COMMON}
  CORPUS ${COMMON}/fuzz/corpus-properties)
set(CONNECTOR_DIR ${CPP}/VantorAIConnector)
lumivale_fuzz(fuzz_menu_description
  SOURCES ${COMMON}/fuzz/MenuDescriptionFuzz.cpp ${COMMON}/menu_parse.cpp ${COMMON}/Exceptions.cpp
          ${CONNECTOR_DIR}/VantorConnMsgProtocol.cpp ${CONNECTOR_DIR}/fuzz/ConnLogStub.cpp
  INCLUDES ${COMMON} ${CONNECTOR_DIR}
  CORPUS ${COMMON}/fuzz/corpus-menu)
