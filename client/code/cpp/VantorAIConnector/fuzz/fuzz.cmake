# Fuzz target of the connector's wire format (included by host/CMakeLists.txt).
set(CONNECTOR ${CPP}/VantorAIConnector)
lumivale_fuzz(fuzz_connector_protocol
  SOURCES ${CONNECTOR}/fuzz/ConnMsgProtocolFuzz.cpp ${CONNECTOR}/fuzz/ConnLogStub.cpp
          ${CONNECTOR}/VantorConnMsgProtocol.cpp ${CONNECTOR}/ConnLineSplitter.cpp
  INCLUDES ${CONNECTOR} ${CPP}/Common
  CORPUS ${CONNECTOR}/fuzz/corpus-protocol)
