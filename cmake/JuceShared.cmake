# JUCE configuration shared by every binary family.
#
# Our own libraries (dsp, processor) are compiled against JUCE's headers only
# (tavrin_juce_headers); the JUCE module sources are compiled once per binary
# family: once for all tests and the benchmark (tavrin_juce_headless), and once
# for the two plug-in deliverables (inside juce_add_plugin's shared code).

set(TAVRIN_JUCE_CONFIG
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)

# Modules our code includes; the definitions below mirror what JUCE's CMake
# gives a target that links them, so headers see the same configuration in
# every family.
set(TAVRIN_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
    juce_gui_extra juce_audio_basics juce_audio_processors juce_dsp)

add_library(tavrin_juce_headers INTERFACE)
target_include_directories(tavrin_juce_headers SYSTEM INTERFACE "${JUCE_MODULES_DIR}")
target_compile_definitions(tavrin_juce_headers INTERFACE
    ${TAVRIN_JUCE_CONFIG}
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1;_NDEBUG=1>)
foreach(module IN LISTS TAVRIN_JUCE_MODULES)
    target_compile_definitions(tavrin_juce_headers INTERFACE JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()

# The JUCE module code for the headless family (tests and benchmark).
add_library(tavrin_juce_headless STATIC)
target_link_libraries(tavrin_juce_headless
    PRIVATE
        juce::juce_audio_processors
        juce::juce_dsp
        juce::juce_recommended_config_flags
        # juce_graphics' image codecs: JUCE's own app and plug-in targets link these themselves.
        $<TARGET_NAME_IF_EXISTS:juce::pkgconfig_JUCE_IMG_LINUX_DEPS>)
target_compile_definitions(tavrin_juce_headless
    PUBLIC
        ${TAVRIN_JUCE_CONFIG}
        JUCE_STANDALONE_APPLICATION=1
    INTERFACE
        $<TARGET_PROPERTY:tavrin_juce_headless,COMPILE_DEFINITIONS>)
target_include_directories(tavrin_juce_headless
    INTERFACE $<TARGET_PROPERTY:tavrin_juce_headless,INCLUDE_DIRECTORIES>)
