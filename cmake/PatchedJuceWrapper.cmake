# JUCE's VST3 wrapper, patched (cmake/patches/juce-vst3-wrapper.patch says what and why).
#
# At configure time the two JUCE files the patch changes are copied from Debian's JUCE into the
# build tree (with LF line endings), the patch is applied to the copies, and the VST3 module is
# compiled from the copied wrapper instead of Debian's. A patch that does not apply fails the
# configure: a JUCE update must never drop it silently.

find_program(TAVRIN_PATCH_PROGRAM patch)
if(NOT TAVRIN_PATCH_PROGRAM)
    message(FATAL_ERROR "GNU patch is needed to patch JUCE's VST3 wrapper (Debian package \"patch\", scripts/install-deps.sh)")
endif()

set(TAVRIN_JUCE_PATCH "${PROJECT_SOURCE_DIR}/cmake/patches/juce-vst3-wrapper.patch")
set(TAVRIN_PATCHED_JUCE_DIR "${CMAKE_BINARY_DIR}/juce-patched")
set(TAVRIN_JUCE_PATCHED_FILES
    juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp
    juce_audio_processors/format_types/juce_VST3Common.h)

# Patched in a scratch folder, then copied where they are compiled only when they differ, so that
# a configure that changes nothing rebuilds nothing.
set(work_dir "${CMAKE_BINARY_DIR}/juce-patched-work")
file(REMOVE_RECURSE "${work_dir}")
foreach(file IN LISTS TAVRIN_JUCE_PATCHED_FILES)
    set(original "${JUCE_MODULES_DIR}/${file}")
    if(NOT EXISTS "${original}")
        message(FATAL_ERROR "JUCE's ${file} is missing from ${JUCE_MODULES_DIR}: the VST3 wrapper cannot be patched")
    endif()
    file(READ "${original}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(WRITE "${work_dir}/${file}" "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TAVRIN_JUCE_PATCH}")

# No fuzz: every context line must match (lines may have moved).
execute_process(
    COMMAND "${TAVRIN_PATCH_PROGRAM}" --strip=1 --batch --forward --fuzz=0 --no-backup-if-mismatch
            --reject-file=- --directory "${work_dir}" --input "${TAVRIN_JUCE_PATCH}"
    RESULT_VARIABLE patch_result
    OUTPUT_VARIABLE patch_output
    ERROR_VARIABLE patch_output)
if(NOT patch_result EQUAL 0)
    message(FATAL_ERROR
        "The patch ${TAVRIN_JUCE_PATCH} does not apply to JUCE's VST3 wrapper in ${JUCE_MODULES_DIR} "
        "(JUCE ${JUCE_VERSION}):\n${patch_output}\n"
        "The VST3 module is not built without it. Update the patch for this JUCE (see its header "
        "and the README, \"The patched VST3 wrapper\").")
endif()

foreach(file IN LISTS TAVRIN_JUCE_PATCHED_FILES)
    get_filename_component(folder "${TAVRIN_PATCHED_JUCE_DIR}/${file}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${work_dir}/${file}" "${TAVRIN_PATCHED_JUCE_DIR}/${file}" ONLY_IF_DIFFERENT)
endforeach()
file(REMOVE_RECURSE "${work_dir}")

# The VST3 wrapper target compiles the patched wrapper in place of Debian's one-line includer of
# it. The copy's own quoted includes of "../utility/..." resolve against Debian's module folder;
# it includes the patched juce_VST3Common.h beside it by a relative path.
get_target_property(vst3_wrapper_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
set(debian_vst3_wrapper "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
list(FIND vst3_wrapper_sources "${debian_vst3_wrapper}" wrapper_index)
if(wrapper_index EQUAL -1)
    message(FATAL_ERROR "JUCE's VST3 wrapper target does not compile ${debian_vst3_wrapper}; "
                        "cmake/PatchedJuceWrapper.cmake needs updating for this JUCE")
endif()
list(REMOVE_AT vst3_wrapper_sources ${wrapper_index})
list(APPEND vst3_wrapper_sources "${TAVRIN_PATCHED_JUCE_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${vst3_wrapper_sources}")
target_include_directories(juce_audio_plugin_client_VST3 INTERFACE "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3")
