# Platform files compiled alone in unity builds (see cmake/KvUnity.cmake):
# their file-local names clash with another file's of the same batch. Paths are
# relative to Source/Platform.
set(KV_PLATFORM_UNITY_SOLO_FILES
)
