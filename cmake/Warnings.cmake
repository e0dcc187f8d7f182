# Strict warnings for our own sources only; JUCE's module sources are compiled
# in their own targets without these flags.
add_library(tavrin_warnings INTERFACE)
target_compile_options(tavrin_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Woverloaded-virtual -Werror=return-type)
