// The one source of every layer check library (tolvanest_layer in
// cmake/TolvanestBuild.cmake): the check links a layer's whole library, so it
// needs no code of its own.
