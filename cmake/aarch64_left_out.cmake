# The stubs that do not fit their payload offset on aarch64: that build makes them only
# when asked for by name (cmake --build DIR --target NAME fails saying by how much), and
# the release build neither tests nor ships them. cabsfx-crypt (libmspack's three
# decoders and the cabinet code, built size first) links to 1844 bytes over its 81920
# less its marker.
set(SFX_AARCH64_LEFT_OUT cabsfx-crypt)
