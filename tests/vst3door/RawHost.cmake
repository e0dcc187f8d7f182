# The tests' raw VST3 host (RawHost.*): the VST3 SDK's interface headers from Debian's JUCE and
# nothing else of JUCE, so that it sees the built module exactly as a host does. Included by the
# test folder and by the fuzz build, each with its own build of "Tavrin Plessa.vst3".
add_library(tavrin_vst3_raw_host STATIC
    "${PROJECT_SOURCE_DIR}/tests/vst3door/RawHost.cpp"
    "${PROJECT_SOURCE_DIR}/tests/vst3door/Vst3Interfaces.cpp")
target_include_directories(tavrin_vst3_raw_host PUBLIC "${PROJECT_SOURCE_DIR}")
target_include_directories(tavrin_vst3_raw_host SYSTEM PUBLIC "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
target_compile_definitions(tavrin_vst3_raw_host PUBLIC
    "TAVRIN_VST3_MODULE_FILE=\"$<TARGET_FILE:TavrinPlessa_VST3>\""
    "TAVRIN_VST3_INPUTS_DIR=\"${PROJECT_SOURCE_DIR}/tests/fuzz/seeds/vst3\"")
target_link_libraries(tavrin_vst3_raw_host PUBLIC ${CMAKE_DL_LIBS} PRIVATE tavrin_warnings)
add_dependencies(tavrin_vst3_raw_host TavrinPlessa_VST3)
