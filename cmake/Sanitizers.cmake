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

# The JUCE module code of one target: the modules above with the sanitizer flags, the others
# unoptimised and without them. A target created after this file was included has the flags
# already (add_compile_options below); its other modules have them taken off.
function(tavrin_set_juce_module_options target)
    get_target_property(target_options ${target} COMPILE_OPTIONS)
    if(target_options)
        set(sanitized "")
        set(unsanitized -fno-sanitize=all -O0 -g0)
    else()
        set(sanitized ${tavrin_sanitizer_flags})
        set(unsanitized -O0 -g0)
    endif()
    foreach(source IN LISTS juce_module_sources)
        get_filename_component(module_dir "${source}" DIRECTORY)
        get_filename_component(module "${module_dir}" NAME)
        if(module IN_LIST TAVRIN_SANITIZED_JUCE_MODULES)
            set(options ${sanitized})
        else()
            set(options ${unsanitized})
        endif()
        set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "${options}")
    endforeach()
endfunction()

tavrin_set_juce_module_options(tavrin_juce_headless)

add_compile_options(${tavrin_sanitizer_flags})
add_link_options(${tavrin_sanitizer_flags})

# A program or module that loads or is loaded as a module built with AddressSanitizer uses the
# runtime's shared library (clang's -shared-libasan): the module's references to it must resolve
# at link time, and host and module must share one runtime. Programs find it by their run path.
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so
                OUTPUT_VARIABLE tavrin_shared_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(tavrin_shared_asan_dir "${tavrin_shared_asan}" DIRECTORY)

function(tavrin_link_shared_asan target)
    target_link_options(${target} PRIVATE -shared-libasan "-Wl,-rpath,${tavrin_shared_asan_dir}")
endfunction()

# libFuzzer's archive, for a fuzz target that uses the shared runtime: with -fsanitize=fuzzer,
# clang names libstdc++ before the runtime, which must be the first library a program loads.
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libclang_rt.fuzzer-${CMAKE_SYSTEM_PROCESSOR}.a
                OUTPUT_VARIABLE tavrin_libfuzzer OUTPUT_STRIP_TRAILING_WHITESPACE)

# Called once the libraries exist.
function(tavrin_apply_sanitizer_exceptions)
    # The plug-in's shared code compiles JUCE's modules too (the VST3 module of the fuzz build).
    if(TARGET TavrinPlessa)
        tavrin_set_juce_module_options(TavrinPlessa)
    endif()
    if(TARGET TavrinPlessa_VST3 AND TAVRIN_SANITIZER_FLAGS MATCHES "address")
        tavrin_link_shared_asan(TavrinPlessa_VST3)
    endif()
endfunction()
