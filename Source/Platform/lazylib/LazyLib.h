#pragma once
// The codec libraries (FFmpeg) and the MIDI synthesizer (FluidSynth) pull in
// about a hundred further shared libraries between them. Linked directly,
// every process that uses the platform layer would load and relocate all of
// them at start, whether it ever decodes a movie or plays music or not. They
// are opened on first use instead: the few files that call them include this
// header after the libraries' own headers, together with the list of the
// functions they call (LazyFfmpeg.h, LazyFluidsynth.h). Each name is then
// looked up once, where it is first called, in the library named by its
// soname (found when the project is configured).
//
// A library that cannot be opened, or that lacks a function, ends the process
// with a message on stderr, as the dynamic loader itself would have at start.

namespace lazylib {

enum class Library { Avformat, Avcodec, Avutil, Swresample, Swscale, Fluidsynth };

// The function `name` of `library`, opening the library on first use.
void* Symbol(Library library, const char* name);

}  // namespace lazylib

// Expands to a pointer to the real `name`, of its declared type.
#define KV_LAZY_FUNCTION(library, name)                                              \
  ([]() noexcept {                                                                   \
    static decltype(&::name) const fn =                                              \
        reinterpret_cast<decltype(&::name)>(::lazylib::Symbol(::lazylib::Library::library, #name)); \
    return fn;                                                                       \
  }())
