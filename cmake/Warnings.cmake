# Strict warnings for Orvane's own sources only; JUCE's module sources keep their own settings.
set(ORVANE_WARNING_FLAGS -Wall -Wextra -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND ORVANE_WARNING_FLAGS -Wshadow=local)
else()
    list(APPEND ORVANE_WARNING_FLAGS -Wshadow)
endif()
if(ORVANE_WERROR)
    list(APPEND ORVANE_WARNING_FLAGS -Werror)
endif()
list(APPEND ORVANE_WARNING_FLAGS ${ORVANE_SANITIZER_FLAGS})

# Sources added to the core library from the folders.
function(orvane_strict_warnings)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY Orvane PROPERTIES COMPILE_OPTIONS "${ORVANE_WARNING_FLAGS}")
endfunction()

# Sources of a target defined in the calling directory.
function(orvane_strict_warnings_for target)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${ORVANE_WARNING_FLAGS}")
endfunction()

# A library of plain C++ (no JUCE): strict warnings, and no multiply fused with an add, so every
# compiler and instruction set gives the same bits.
function(orvane_plain_library target)
    target_compile_options(${target} PRIVATE ${ORVANE_WARNING_FLAGS} -ffp-contract=off
                                             $<$<CONFIG:Release>:-O3>)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
                                               CXX_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON)
endfunction()
