/*
 * Routes the listed FluidSynth calls through lazylib::Symbol, so that whichever of them runs first
 * opens the library. Each name becomes an expression yielding a function pointer of the declared
 * type, kept in a static at the place of the call. The names are replaced wherever they appear
 * after this point, which is why fluidsynth.h has to be read before it.
 */
#pragma once
// FluidSynth, opened on first use (see LazyLib.h). Include after
// fluidsynth.h; every FluidSynth function the platform calls is listed here.
#include "lazylib/LazyLib.h"

// A player uses its synth and a synth its settings, so they are deleted in the order player,
// synth, settings, the reverse of their creation.
#define delete_fluid_player KV_LAZY_FUNCTION(Fluidsynth, delete_fluid_player)
#define delete_fluid_settings KV_LAZY_FUNCTION(Fluidsynth, delete_fluid_settings)
#define delete_fluid_synth KV_LAZY_FUNCTION(Fluidsynth, delete_fluid_synth)
#define fluid_is_soundfont KV_LAZY_FUNCTION(Fluidsynth, fluid_is_soundfont)
#define fluid_player_add_mem KV_LAZY_FUNCTION(Fluidsynth, fluid_player_add_mem)
#define fluid_player_get_current_tick KV_LAZY_FUNCTION(Fluidsynth, fluid_player_get_current_tick)
#define fluid_player_get_status KV_LAZY_FUNCTION(Fluidsynth, fluid_player_get_status)
#define fluid_player_get_total_ticks KV_LAZY_FUNCTION(Fluidsynth, fluid_player_get_total_ticks)
#define fluid_player_play KV_LAZY_FUNCTION(Fluidsynth, fluid_player_play)
#define fluid_player_set_loop KV_LAZY_FUNCTION(Fluidsynth, fluid_player_set_loop)
#define fluid_player_stop KV_LAZY_FUNCTION(Fluidsynth, fluid_player_stop)
#define fluid_settings_setint KV_LAZY_FUNCTION(Fluidsynth, fluid_settings_setint)
#define fluid_settings_setnum KV_LAZY_FUNCTION(Fluidsynth, fluid_settings_setnum)
#define fluid_settings_setstr KV_LAZY_FUNCTION(Fluidsynth, fluid_settings_setstr)
#define fluid_synth_all_notes_off KV_LAZY_FUNCTION(Fluidsynth, fluid_synth_all_notes_off)
#define fluid_synth_all_sounds_off KV_LAZY_FUNCTION(Fluidsynth, fluid_synth_all_sounds_off)
#define fluid_synth_cc KV_LAZY_FUNCTION(Fluidsynth, fluid_synth_cc)
#define fluid_synth_count_midi_channels KV_LAZY_FUNCTION(Fluidsynth, fluid_synth_count_midi_channels)
#define fluid_synth_sfload KV_LAZY_FUNCTION(Fluidsynth, fluid_synth_sfload)
#define fluid_synth_system_reset KV_LAZY_FUNCTION(Fluidsynth, fluid_synth_system_reset)
#define fluid_synth_write_float KV_LAZY_FUNCTION(Fluidsynth, fluid_synth_write_float)
#define new_fluid_player KV_LAZY_FUNCTION(Fluidsynth, new_fluid_player)
#define new_fluid_settings KV_LAZY_FUNCTION(Fluidsynth, new_fluid_settings)
#define new_fluid_synth KV_LAZY_FUNCTION(Fluidsynth, new_fluid_synth)
