# AddressSanitizer + UndefinedBehaviorSanitizer for Orvane's own code. JUCE's module sources are left
# uninstrumented, which ASan allows, so they compile exactly as in the Release build (and ccache can
# reuse those objects): the sanitizer build then costs little more than compiling our own sources.
set(ORVANE_SANITIZER_FLAGS "")
if(ORVANE_SANITIZE)
    set(ORVANE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
