// The cvar registry: a list of records (newest first) and a list of pending
// values for names not registered yet, both under one mutex. Records live
// until cvar_quit, and so do their names and descriptions; a text a string
// cvar held stays two seconds after it is replaced. That lets the
// registration callback and readers of string slots run without the mutex.
#include <SDL.h>
#include <limits.h>
#include <stddef.h>
#include <mutex>

#include "config/config.h"
#include "log/log.h"

namespace
{

// How long a replaced text stays readable: a reader on another thread copies
// or uses the pointer it read well within this.
constexpr uint32_t retired_text_ms = 2000;

// A string value: the text follows the links used to retire it.
struct text_block {
    // Links for the cvar's retired list; both are null while the block is the live value. The
    // block is allocated with room for the whole text after the header, so text[1] only marks
    // where the characters start.
    struct text_block *prev, *next;
    uint32_t retired_at; // SDL_GetTicks() when it was replaced
    char text[1];
};

// Inline storage for a cvar registered without a slot of its own. The padding member makes the
// union eight bytes, and writing padding clears the whole slot at once.
union cvar_slot {
    int32_t i;
    uint32_t u;
    float f;
    char *s;
    uint64_t padding;
};

// One registered cvar. Only cvar_quit frees records, so name and description pointers handed out
// stay valid until then. The type is always 1 to 5, because a record whose first assign fails is
// never linked.
struct cvar_record {
    char *name;
    char *description;
    // Either the caller's variable or &inline_slot; register_again may switch it from the latter
    // to the former.
    void *storage;
    int type;
    union cvar_slot inline_slot;
    // Checked only by cvar_set; cvar_set_forced and registration ignore it.
    int locked;
    // Texts this cvar held before, oldest first; freed once they have been
    // retired for retired_text_ms.
    struct text_block *retired, *retired_newest;
    struct cvar_record *next;
};

// A value set for a name before it is registered. The list is doubly linked so unlink_pending can
// remove an entry without searching.
struct pending_value {
    char *name;
    char *value;
    struct pending_value *prev;
    struct pending_value *next;
};

// Static storage, so the lists, callback and user pointer all start out null.
struct cvar_registry {
    struct cvar_record *head;
    struct pending_value *pending;
    cvar_register_callback callback;
    void *callback_user;
};

// Guards every field of g_cvars and every record's value, lock and retired list.
std::mutex g_mutex;
struct cvar_registry g_cvars;

// Indexed by CVAR_TYPE_*; entry 0 stands for any out-of-range type in the refusal message.
const char *const kTypeNames[] = {"unknown", "string", "int", "uint", "float", "bool"};

// Recovers the block header from its text. Only valid for a pointer that new_block produced, which
// holds for every text a string slot receives from assign_string.
struct text_block *block_of(char *text)
{
    return (struct text_block *)(text - offsetof(struct text_block, text));
}

// Allocates the header plus length + 1 bytes, so the terminating NUL is copied with the text.
struct text_block *new_block(const char *text)
{
    const size_t length = SDL_strlen(text);
    struct text_block *block =
        (struct text_block *)SDL_malloc(offsetof(struct text_block, text) + length + 1);
    if (!block) {
        return nullptr;
    }
    block->prev = block->next = nullptr;
    block->retired_at = 0;
    SDL_memcpy(block->text, text, length + 1);
    return block;
}

// Linear search from the newest record. Names are unique because cvar_register never adds a second
// record for a name.
struct cvar_record *find(const char *name)
{
    for (struct cvar_record *c = g_cvars.head; c; c = c->next) {
        if (SDL_strcmp(c->name, name) == 0) {
            return c;
        }
    }
    return nullptr;
}

struct pending_value *find_pending(const char *name)
{
    for (struct pending_value *p = g_cvars.pending; p; p = p->next) {
        if (SDL_strcmp(p->name, name) == 0) {
            return p;
        }
    }
    return nullptr;
}

// Fixes the neighbour or the list head, then frees the entry with both strings.
void unlink_pending(struct pending_value *p)
{
    if (p->prev) {
        p->prev->next = p->next;
    } else {
        g_cvars.pending = p->next;
    }
    if (p->next) {
        p->next->prev = p->prev;
    }
    SDL_free(p->name);
    SDL_free(p->value);
    SDL_free(p);
}

// Takes the full long long result of SDL_strtoll, so the range check happens before narrowing to
// 32 bits.
int64_t clamp64(long long value, int64_t low, int64_t high)
{
    return value < low ? low : (value > high ? high : value);
}

// For example, "3000000000" parses to 3000000000 and clamps to 2147483647.
int32_t text_to_int(const char *text)
{
    return (int32_t)clamp64(SDL_strtoll(text, nullptr, 10), INT32_MIN, INT32_MAX);
}

uint32_t text_to_uint(const char *text)
{
    // "-5" parses to -5 and clamps to 0, matching the header's rule for uint.
    return (uint32_t)clamp64(SDL_strtoll(text, nullptr, 10), 0, UINT32_MAX);
}

int32_t text_to_bool(const char *text)
{
    // "2" and "TRUE" both give 1. "false", "yes" and "" give 0, because strtoll reads no digits
    // from them and only "true" is matched as a word.
    return (SDL_strtoll(text, nullptr, 10) != 0 || SDL_strcasecmp(text, "true") == 0) ? 1 : 0;
}

// Each conditional picks either the neighbour's link or the list end (retired or retired_newest)
// as the thing to assign, so one statement handles the first, middle and last positions.
void unlink_retired(struct cvar_record *c, struct text_block *block)
{
    (block->prev ? block->prev->next : c->retired) = block->next;
    (block->next ? block->next->prev : c->retired_newest) = block->prev;
    block->prev = block->next = nullptr;
}

// Replaces a string cvar's text in constant time. The old text is retired,
// not freed, and freed once it has been retired for retired_text_ms; the text
// retired last is taken back when it is set again (a value toggled between
// two texts allocates nothing).
int assign_string(struct cvar_record *c, const char *text)
{
    char **slot = (char **)c->storage;
    // A relaxed load is enough here: only the registry writes the slot, and this runs with the
    // mutex held.
    char *current = __atomic_load_n(slot, __ATOMIC_RELAXED);
    // Setting the same text is a no-op, so nothing is retired or allocated.
    if (current && SDL_strcmp(current, text) == 0) {
        return 1;
    }
    struct text_block *block = c->retired_newest;
    // Only the newest retired text is checked. Toggling "portrait" → "landscape" → "portrait"
    // takes the first block back instead of allocating; an older match is not searched for.
    if (block && SDL_strcmp(block->text, text) == 0) {
        unlink_retired(c, block);
    } else {
        block = new_block(text);
        if (!block) {
            SDL_OutOfMemory();
            return 0;
        }
    }
    // The new pointer is published, with release order, before the old block is touched. A reader
    // that loads either pointer sees a complete text, and the old one stays allocated.
    __atomic_store_n(slot, &block->text[0], __ATOMIC_RELEASE);
    const uint32_t now = SDL_GetTicks();
    if (current) {
        struct text_block *old = block_of(current);
        old->retired_at = now;
        old->prev = c->retired_newest;
        old->next = nullptr;
        (c->retired_newest ? c->retired_newest->next : c->retired) = old;
        c->retired_newest = old;
    }
    // Unsigned subtraction keeps the age right across a wrap of SDL_GetTicks. Pruning happens only
    // when this cvar is assigned, so a retired text may outlive two seconds.
    while (c->retired && now - c->retired->retired_at >= retired_text_ms) {
        struct text_block *oldest = c->retired;
        unlink_retired(c, oldest);
        SDL_free(oldest);
    }
    return 1;
}

// Sets from text, ignoring the lock. Called with the mutex held.
int assign(struct cvar_record *c, const char *text)
{
    // Every case writes through c->storage with an atomic store, because engine code reads the
    // exported variables without taking the mutex.
    switch (c->type) {
    case CVAR_TYPE_STRING:
        return assign_string(c, text);
    case CVAR_TYPE_INT:
        __atomic_store_n((int32_t *)c->storage, text_to_int(text), __ATOMIC_RELAXED);
        return 1;
    case CVAR_TYPE_UINT:
        __atomic_store_n((uint32_t *)c->storage, text_to_uint(text), __ATOMIC_RELAXED);
        return 1;
    case CVAR_TYPE_FLOAT: {
        // Written as its bit pattern through a uint32_t because the __atomic_*_n builtins take
        // integer and pointer types, not float.
        const float value = (float)SDL_strtod(text, nullptr);
        uint32_t bits;
        SDL_memcpy(&bits, &value, sizeof(bits));
        __atomic_store_n((uint32_t *)c->storage, bits, __ATOMIC_RELAXED);
        return 1;
    }
    case CVAR_TYPE_BOOL:
        __atomic_store_n((int32_t *)c->storage, text_to_bool(text), __ATOMIC_RELAXED);
        return 1;
    default:
        SDL_SetError("Unknown cvar type %d", c->type);
        return 0;
    }
}

// Copies the current value into another slot of the same type. A string slot
// gets the registry's text, which stays valid until cvar_quit.
void copy_value(const struct cvar_record *c, void *target)
{
    if (c->type == CVAR_TYPE_STRING) {
        __atomic_store_n((char **)target, __atomic_load_n((char **)c->storage, __ATOMIC_RELAXED),
                         __ATOMIC_RELEASE);
    } else {
        // Int, uint, float and bool slots are all 32 bits wide, so one uint32_t copy serves all
        // four.
        __atomic_store_n((uint32_t *)target,
                         __atomic_load_n((uint32_t *)c->storage, __ATOMIC_RELAXED),
                         __ATOMIC_RELAXED);
    }
}

// A second registration of an existing name. Called with the mutex held.
int register_again(struct cvar_record *c, int type, void *storage)
{
    // Refuses the re-registration before touching anything, so the existing record and its value
    // are unchanged.
    if (c->type != type) {
        const int known = type >= 1 && type <= 5;
        log_error("Engine", "Refusing to register cvar '%s' as %s: it is already a %s cvar.",
                  c->name, known ? kTypeNames[type] : kTypeNames[0], kTypeNames[c->type]);
        SDL_SetError("Cvar '%s' is already registered with another type", c->name);
        return 0;
    }
    // With null storage, or the record's own storage passed again, only the log line and the
    // callback follow.
    if (storage && storage != c->storage) {
        if (c->storage == &c->inline_slot) {
            // The engine's variable takes over from a record that had no storage.
            copy_value(c, storage);
            c->storage = storage;
            // Clears the abandoned inline slot, including a string pointer it held, now that
            // c->storage points elsewhere.
            c->inline_slot.padding = 0;
        } else {
            // The record keeps its first external storage. This slot gets the current value once,
            // and later sets update only c->storage.
            copy_value(c, storage);
        }
    }
    log_spam("Engine", "Cvar \"%s\" is already registered, keeping its value", c->name);
    return 1;
}

void free_record(struct cvar_record *c)
{
    // The live text is freed directly. Retired texts are freed below whatever their age, and the
    // slot is nulled so string readers see null after cvar_quit.
    if (c->type == CVAR_TYPE_STRING) {
        char **slot = (char **)c->storage;
        char *text = *slot;
        if (text) {
            SDL_free(block_of(text));
        }
        __atomic_store_n(slot, (char *)nullptr, __ATOMIC_RELEASE);
    }
    while (c->retired) {
        struct text_block *next = c->retired->next;
        SDL_free(c->retired);
        c->retired = next;
    }
    c->retired_newest = nullptr;
    SDL_free(c->name);
    SDL_free(c->description);
    SDL_free(c);
}

void *typed_slot(const char *name, int type)
{
    // An unknown name leaves actual at 0, which matches no CVAR_TYPE_*, so the result is null.
    int actual = 0;
    void *slot = cvar_get(name, &actual, nullptr);
    return actual == type ? slot : nullptr;
}

// Returns 1 once the flag is written, even when it already had that value.
int set_lock(const char *name, int locked)
{
    if (!name) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    struct cvar_record *c = find(name);
    if (!c) {
        return 0;
    }
    c->locked = locked;
    return 1;
}

int set_from_text(const char *name, const char *text, bool forced)
{
    if (!name || !text) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    struct cvar_record *c = find(name);
    if (c) {
        log_spam("Engine", "Setting cvar '%s' to '%s'.", name, text);
        if (c->locked && !forced) {
            log_error("Engine", "Refusing to set locked cvar '%s' to '%s'", name, text);
            return 0;
        }
        return assign(c, text);
    }
    // A forced set never creates a pending value: the engine only forces cvars it has registered.
    if (forced) {
        return 0;
    }
    // The text is copied before the pending list is touched, so a failed allocation leaves the
    // list unchanged.
    char *value = SDL_strdup(text);
    if (!value) {
        SDL_OutOfMemory();
        return 0;
    }
    struct pending_value *p = find_pending(name);
    // Setting an unregistered name twice keeps one entry holding the later text.
    if (p) {
        SDL_free(p->value);
        p->value = value;
    } else {
        p = (struct pending_value *)SDL_calloc(1, sizeof(*p));
        char *copy = p ? SDL_strdup(name) : nullptr;
        if (!copy) {
            SDL_free(p);
            SDL_free(value);
            SDL_OutOfMemory();
            return 0;
        }
        p->name = copy;
        p->value = value;
        p->next = g_cvars.pending;
        if (p->next) {
            p->next->prev = p;
        }
        g_cvars.pending = p;
    }
    log_spam("Engine", "Marked unregistered cvar '%s' (value '%s') as pending.", name, text);
    return 1;
}

} // namespace

int cvar_init(void)
{
    return 1;
}

int cvar_register(const char *name, int type, const char *description, void *storage,
                  const char *default_text)
{
    // Registration never fails on a null description; it is stored as an empty string.
    if (!name || !default_text) {
        return 0;
    }
    if (!description) {
        description = "";
    }
    // The callback and the strings it receives are captured under the mutex and used after it is
    // released. Records and their strings live until cvar_quit, so the pointers stay valid without
    // the lock.
    cvar_register_callback callback = nullptr;
    void *callback_user = nullptr;
    const char *registered_name = nullptr;
    const char *registered_description = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        struct cvar_record *existing = find(name);
        if (existing) {
            if (!register_again(existing, type, storage)) {
                return 0;
            }
            registered_name = existing->name;
            registered_description = existing->description;
        } else {
            struct cvar_record *c = (struct cvar_record *)SDL_calloc(1, sizeof(*c));
            if (c) {
                c->name = SDL_strdup(name);
                c->description = SDL_strdup(description);
            }
            if (!c || !c->name || !c->description) {
                if (c) {
                    SDL_free(c->name);
                    SDL_free(c->description);
                    SDL_free(c);
                }
                SDL_OutOfMemory();
                return 0;
            }
            c->type = type;
            c->storage = storage ? storage : &c->inline_slot;
            if (type == CVAR_TYPE_STRING) {
                // Whatever the variable held before is not the registry's to free.
                *(char **)c->storage = nullptr;
            }
            struct pending_value *pending = find_pending(name);
            // A pending value wins over the default. For example, a cvar file line "log.level=3"
            // read before log_ready makes the registered value 3.
            const char *text = pending ? pending->value : default_text;
            if (!assign(c, text)) {
                SDL_free(c->name);
                SDL_free(c->description);
                SDL_free(c);
                return 0;
            }
            c->next = g_cvars.head;
            g_cvars.head = c;
            log_spam("Engine", "Registered cvar \"%s\" (\"%s\") [%s value: \"%s\"]", name,
                     description, pending ? "pending" : "default", text);
            // The pending entry is unlinked after the log line, because text may point into
            // pending->value.
            if (pending) {
                unlink_pending(pending);
            }
            registered_name = c->name;
            registered_description = c->description;
        }
        callback = g_cvars.callback;
        callback_user = g_cvars.callback_user;
    }
    if (callback) {
        callback(callback_user, registered_name, registered_description, type);
    }
    return 1;
}

int cvar_register_string(const char *name, const char *description, char **storage,
                         const char *default_value)
{
    return cvar_register(name, CVAR_TYPE_STRING, description, storage, default_value);
}

int cvar_register_int(const char *name, const char *description, int32_t *storage,
                      int32_t default_value)
{
    // 16 bytes hold the longest int32 text, "-2147483648", with its NUL.
    char text[16];
    SDL_snprintf(text, sizeof(text), "%d", (int)default_value);
    return cvar_register(name, CVAR_TYPE_INT, description, storage, text);
}

int cvar_register_uint(const char *name, const char *description, uint32_t *storage,
                       uint32_t default_value)
{
    char text[16];
    SDL_snprintf(text, sizeof(text), "%u", (unsigned)default_value);
    return cvar_register(name, CVAR_TYPE_UINT, description, storage, text);
}

int cvar_register_float(const char *name, const char *description, float *storage,
                        float default_value)
{
    char text[64];
    // %f writes six decimals, so FLT_MAX needs 46 characters and fits. A default of 0.0000001 is
    // written as "0.000000" and registers as 0.
    SDL_snprintf(text, sizeof(text), "%f", (double)default_value);
    return cvar_register(name, CVAR_TYPE_FLOAT, description, storage, text);
}

int cvar_register_bool(const char *name, const char *description, int32_t *storage,
                       int default_value)
{
    // These texts go through text_to_bool: "true" gives 1, "false" gives 0.
    return cvar_register(name, CVAR_TYPE_BOOL, description, storage,
                         default_value ? "true" : "false");
}

// The slot pointer is returned after the mutex is released; it points into a record or a caller
// variable that lives until cvar_quit.
void *cvar_get(const char *name, int *type, const char **description)
{
    void *slot = nullptr;
    int found_type = 0;
    const char *found_description = nullptr;
    if (name) {
        std::lock_guard<std::mutex> guard(g_mutex);
        struct cvar_record *c = find(name);
        if (c) {
            slot = c->storage;
            found_type = c->type;
            found_description = c->description;
        }
    }
    if (type) {
        *type = found_type;
    }
    if (description) {
        *description = found_description;
    }
    return slot;
}

char **cvar_get_string(const char *name)
{
    return (char **)typed_slot(name, CVAR_TYPE_STRING);
}

int32_t *cvar_get_int(const char *name)
{
    return (int32_t *)typed_slot(name, CVAR_TYPE_INT);
}

uint32_t *cvar_get_uint(const char *name)
{
    return (uint32_t *)typed_slot(name, CVAR_TYPE_UINT);
}

float *cvar_get_float(const char *name)
{
    return (float *)typed_slot(name, CVAR_TYPE_FLOAT);
}

int32_t *cvar_get_bool(const char *name)
{
    return (int32_t *)typed_slot(name, CVAR_TYPE_BOOL);
}

char *cvar_get_string_copy(const char *name)
{
    if (!name) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    struct cvar_record *c = find(name);
    if (!c || c->type != CVAR_TYPE_STRING) {
        return nullptr;
    }
    const char *text = *(char **)c->storage;
    // A string record whose slot is null gives a copy of "" rather than null.
    return SDL_strdup(text ? text : "");
}

int cvar_set(const char *name, const char *text)
{
    return set_from_text(name, text, false);
}

int cvar_set_forced(const char *name, const char *text)
{
    return set_from_text(name, text, true);
}

int cvar_lock(const char *name)
{
    return set_lock(name, 1);
}

int cvar_unlock(const char *name)
{
    return set_lock(name, 0);
}

int cvar_islocked(const char *name)
{
    if (!name) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    struct cvar_record *c = find(name);
    return c ? c->locked : 0;
}

void cvar_set_register_callback(cvar_register_callback callback, void *user)
{
    struct cvar_record *first;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_cvars.callback = callback;
        g_cvars.callback_user = user;
        // A snapshot of the head: records registered after this point come before it in the list
        // and call the new callback themselves.
        first = g_cvars.head;
    }
    // Passing null only clears the callback; there is no replay.
    if (!callback) {
        return;
    }
    // Records are only ever added at the front and live until cvar_quit, so
    // the list from `first` on is fixed.
    for (struct cvar_record *c = first; c; c = c->next) {
        // Runs without the mutex, so the callback may call cvar_register or cvar_set. A
        // registration it makes is added before `first` and is not visited by this loop.
        callback(user, c->name, c->description, c->type);
    }
}

void cvar_quit(void)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    // The whole teardown holds the mutex, so a concurrent registry call waits for it and then
    // finds an empty registry.
    while (g_cvars.head) {
        struct cvar_record *next = g_cvars.head->next;
        free_record(g_cvars.head);
        g_cvars.head = next;
    }
    while (g_cvars.pending) {
        unlink_pending(g_cvars.pending);
    }
    // Cleared so that a later registration does not call back into code that may be gone.
    g_cvars.callback = nullptr;
    g_cvars.callback_user = nullptr;
}
