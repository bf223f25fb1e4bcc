// The runaway-tick watchdog. A thread of its own looks at the running tick ten
// times a second; once a tick has run for longer than simulation.tick_limit
// seconds it sets the interpreter's debug hook, and the hook, at the next
// instruction the interpreter runs, raises RunawayTickError there. The
// exception leaves the game's code with a backtrace naming the line that was
// running and reaches the runtime like any other: the exception console opens
// and a hot reload of the fixed file resumes the game. Between ticks, and
// while a tick is within its limit, no hook is set: the interpreter only
// tests a null pointer per instruction.
#include "game/game_internal.h"

#include "config/config.h"
#include "log/log.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/class.h>

namespace
{

constexpr Uint32 check_interval_ms = 100;

struct watchdog_state {
    SDL_Thread *thread;
    SDL_mutex *lock; // guards every field below and mrb->code_fetch_hook
    SDL_cond *wake;
    int quitting;
    mrb_state *mrb;    // the interpreter running a tick; null between ticks
    uint64_t since_ms; // when the tick began, or when it was last stopped
    int hook_set;      // the hook waits for the interpreter's next instruction
    double limit_s;    // the limit of the tick running, for the message
};

watchdog_state g_watchdog;

uint64_t now_ms(void)
{
    return SDL_GetTicks64();
}

// Called by the interpreter before an instruction once the watchdog set it,
// on the simulation thread inside the tick.
void runaway_hook(mrb_state *mrb, const struct mrb_irep *, const mrb_code *pc, mrb_value *)
{
    SDL_LockMutex(g_watchdog.lock);
    mrb->code_fetch_hook = nullptr;
    g_watchdog.hook_set = 0;
    // A game that rescues it and goes on is stopped again a limit later.
    g_watchdog.since_ms = now_ms();
    const double limit = g_watchdog.limit_s;
    SDL_UnlockMutex(g_watchdog.lock);
    log_error("Engine", "A tick ran for more than %g s and was stopped.", limit);
    // The backtrace starts at the instruction about to run.
    mrb->c->ci->pc = pc;
    struct RClass *error = mrb_class_get(mrb, "RunawayTickError");
    mrb_raisef(mrb, error,
               "The tick ran for more than %f seconds and was stopped at the line below. Does "
               "a loop there never end? (The cvar simulation.tick_limit sets the limit.)",
               (mrb_float)limit);
}

int watchdog_main(void *)
{
    SDL_LockMutex(g_watchdog.lock);
    while (!g_watchdog.quitting) {
        SDL_CondWaitTimeout(g_watchdog.wake, g_watchdog.lock, check_interval_ms);
        const double limit = cvar_simulation_tick_limit;
        if (g_watchdog.mrb && !g_watchdog.hook_set && limit > 0 &&
            (double)(now_ms() - g_watchdog.since_ms) >= limit * 1000.0) {
            g_watchdog.limit_s = limit;
            g_watchdog.hook_set = 1;
            g_watchdog.mrb->code_fetch_hook = runaway_hook;
        }
    }
    SDL_UnlockMutex(g_watchdog.lock);
    return 0;
}

} // namespace

void watchdog_define_error(mrb_state *mrb)
{
    // Not a StandardError: a game's own "rescue => e" around the loop does not
    // swallow it.
    mrb_define_class(mrb, "RunawayTickError", mrb->eException_class);
}

void watchdog_tick_begin(mrb_state *mrb)
{
    if (!g_watchdog.thread) {
        g_watchdog.lock = SDL_CreateMutex();
        g_watchdog.wake = SDL_CreateCond();
        if (!g_watchdog.lock || !g_watchdog.wake) {
            log_warn("Engine", "No runaway-tick watchdog: %s", SDL_GetError());
            watchdog_quit();
            return;
        }
        g_watchdog.quitting = 0;
        g_watchdog.thread =
            SDL_CreateThreadWithStackSize(watchdog_main, "watchdog", 64 * 1024, nullptr);
        if (!g_watchdog.thread) {
            log_warn("Engine", "No runaway-tick watchdog: %s", SDL_GetError());
            watchdog_quit();
            return;
        }
    }
    SDL_LockMutex(g_watchdog.lock);
    g_watchdog.mrb = mrb;
    g_watchdog.since_ms = now_ms();
    SDL_UnlockMutex(g_watchdog.lock);
}

void watchdog_tick_end(void)
{
    if (!g_watchdog.lock) {
        return;
    }
    SDL_LockMutex(g_watchdog.lock);
    if (g_watchdog.mrb && g_watchdog.hook_set) {
        g_watchdog.mrb->code_fetch_hook = nullptr;
    }
    g_watchdog.hook_set = 0;
    g_watchdog.mrb = nullptr;
    SDL_UnlockMutex(g_watchdog.lock);
}

void watchdog_quit(void)
{
    if (g_watchdog.thread) {
        SDL_LockMutex(g_watchdog.lock);
        g_watchdog.quitting = 1;
        SDL_CondSignal(g_watchdog.wake);
        SDL_UnlockMutex(g_watchdog.lock);
        SDL_WaitThread(g_watchdog.thread, nullptr);
    }
    if (g_watchdog.wake) {
        SDL_DestroyCond(g_watchdog.wake);
    }
    if (g_watchdog.lock) {
        SDL_DestroyMutex(g_watchdog.lock);
    }
    g_watchdog = watchdog_state{};
}
