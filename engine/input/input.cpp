// Pointer conversion and the touch list.
#include "input/input.h"

#include "render/render.h"

// Reads each node's next pointer before freeing it, so the walk never touches freed memory; after
// SDL_zerop the list head is null and touch_counter restarts at 0.
void input_state_reset(struct input_state *state)
{
    struct input_touch *t = state->touches;
    while (t) {
        struct input_touch *next = t->next;
        SDL_free(t);
        t = next;
    }
    SDL_atomic_t *activation_at = state->a11y_activation_at;
    SDL_zerop(state);
    state->a11y_activation_at = activation_at;
}

void input_convert_mouse(struct render_shared *shared, int32_t ex, int32_t ey, int32_t *x,
                         int32_t *y)
{
    struct render_sizes sizes;
    render_shared_get_sizes(shared, &sizes);
    // A scale of 0 or less counts as 1, so the divisions never divide by zero. Example: ex 200,
    // offset_x 40, scale 2 gives 200/2 - 40/2 = 80.
    const float s = sizes.render_scale > 0.0f ? sizes.render_scale : 1.0f;
    *x = (int32_t)((float)ex / s - (float)sizes.offset_x / s);
    *y = (int32_t)((float)ey / s - (float)sizes.offset_y / s + 1.0f);
}

void input_convert_touch(struct render_shared *shared, float nx, float ny, int32_t *x, int32_t *y)
{
    struct render_sizes sizes;
    render_shared_get_sizes(shared, &sizes);
    // Example: nx 0.5, output_w 1280, offset_x 0, scale 2 gives 0.5*1280/2 = 320. Truncation goes
    // toward zero.
    const float s = sizes.render_scale > 0.0f ? sizes.render_scale : 1.0f;
    *x = (int32_t)(nx * (float)sizes.output_w / s - (float)sizes.offset_x / s);
    *y = (int32_t)(ny * (float)sizes.output_h / s - (float)sizes.offset_y / s);
}
