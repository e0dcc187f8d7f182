# Sanitizer builds (scripts/sanitizers.sh configures them in their own build folders).
#
# TAVRIN_SANITIZER_FLAGS go on every target created after this file is included (our libraries,
# the fuzz targets, the concurrency test) and on the JUCE modules that our code runs through at
# run time. JUCE's GUI and file-format modules are only linked in, never run by these programs;
# they stay uninstrumented and unoptimised, which keeps the builds short.
set(TAVRIN_SANITIZER_FLAGS "" CACHE STRING "Sanitizer flags for the fuzz and ThreadSanitizer builds")
separate_arguments(tavrin_sanitizer_flags UNIX_COMMAND "${TAVRIN_SANITIZER_FLAGS}")

set(TAVRIN_SANITIZED_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_audio_basics juce_audio_processors juce_dsp)

file(GLOB juce_module_sources "${JUCE_MODULES_DIR}/juce_*/juce_*.cpp")
foreach(source IN LISTS juce_module_sources)
    get_filename_component(module_dir "${source}" DIRECTORY)
    get_filename_component(module "${module_dir}" NAME)
    if(module IN_LIST TAVRIN_SANITIZED_JUCE_MODULES)
        set(options ${tavrin_sanitizer_flags})
    else()
        set(options -O0 -g0)
    endif()
    set_source_files_properties("${source}" TARGET_DIRECTORY tavrin_juce_headless
                                PROPERTIES COMPILE_OPTIONS "${options}")
endforeach()

add_compile_options(${tavrin_sanitizer_flags})
add_link_options(${tavrin_sanitizer_flags})
