// The reconciliation of the game's audio entries (the runtime's `audio`
// Hash) with the playing sources, and ZelRuntime#update_simulation_audio_state.
// Thread: the simulation thread (the interpreter's).
// Ownership: the entries belong to the game; each holds an FFI::CPtr naming
// its source record, which the playlist owns.
#pragma once

#include <mruby.h>

// Defines update_simulation_audio_state (no arguments, nil) on the runtime
// class. Once per interpreter.
void audio_natives_register(mrb_state *mrb, struct RClass *runtime_class);

// Reconciles runtime.audio with the sources: starts new entries, applies
// each entry's properties, writes cptr, length, playlength and playtime
// back, removes entries whose sound ended or that cannot play, and stops the
// sources whose entry went. An exception of the game's code (a generator,
// `audio`, `volume`) is reported and never left pending.
void audio_natives_reconcile(mrb_state *mrb, mrb_value runtime);
