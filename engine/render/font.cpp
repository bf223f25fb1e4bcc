// Font atlases: TrueType fonts parsed with stb_truetype, glyphs rasterised at
// the exact pixel size asked for and packed into page textures with a skyline
// packer, string measurement, and the font map of the render context.
#include "render/render_internal.h"

#include "log/log.h"
#include "stream/stream.h"
#include "util/util.h"

#include <math.h>
#include <physfs.h>
#include <string.h>

#define STBTT_malloc(size, user) ((void)(user), SDL_malloc(size))
#define STBTT_free(p, user) ((void)(user), SDL_free(p))
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

// One cached glyph: one code point at one quantised size, chained in a bucket of the atlas.
struct glyph_node {
    int64_t size_key;
    uint32_t codepoint;
    struct fontatlas_glyph glyph;
    struct font_page *owner; // null for glyphs without ink or too large for a page
    struct glyph_node *next;
};

// One segment of a page's skyline. From x, for w pixels, rows 0 to y are in use and new cells rest
// at y.
struct skyline_node {
    int x, y, w;
};

// The nodes are ordered by x and together span the page width without gaps.
struct font_page {
    SDL_Texture *texture;
    struct skyline_node *nodes;
    int count, capacity;
    uint64_t last_used; // the atlas's use counter when a glyph of it was last used
    struct font_page *next;
};

namespace
{

// Page side unless the renderer reports a smaller maximum texture size.
constexpr int default_page_size = 1024;
// Pages an atlas keeps: when all are full, the least recently used one is
// emptied for the new glyphs (a label whose size changes every tick would
// otherwise add pages for good).
constexpr int max_pages = 8;

// A glyph that has been measured but not yet placed. Pending glyphs are sorted before packing.
struct pending_glyph {
    uint32_t codepoint;
    int index;
    struct fontatlas_glyph glyph;
};

// Glyphs are rasterised at sizes in half pixels: a size that drifts (an
// animated label) reuses the glyphs of its neighbours.
float quantised_size(float size_px)
{
    // 13.26 becomes 13.5 (13.26 * 2 = 26.52, rounded to 27). Anything that would round below 0.5
    // becomes 0.5.
    const float q = SDL_roundf(size_px * 2.0f) / 2.0f;
    return q < 0.5f ? 0.5f : q;
}

int64_t size_key_of(float size_px)
{
    // Every half-pixel step maps to a distinct key: 13.5 gives 135000. Equal quantised sizes
    // therefore always share a key.
    return (int64_t)((double)size_px * 10000.0);
}

uint32_t glyph_bucket(int64_t size_key, uint32_t cp)
{
    // Mixes the code point with the low 16 bits of the key. The final mask spans every bucket only
    // if GLYPH_BUCKETS is a power of two.
    uint32_t x = ((cp << 16) | (uint32_t)(size_key & 0xFFFF)) ^ (cp & 0xFFFF) ^ 61u;
    x = x * 9u;
    x = x ^ (x >> 4);
    x = x * 668265261u;
    x = x ^ (x >> 15);
    return x & (GLYPH_BUCKETS - 1);
}

} // namespace

// A kept run or measurement: the text's bytes follow the glyphs.
struct text_run {
    struct text_run *next;
    uint32_t hash;
    // Layout entries carry glyphs. Width entries carry only width and have count 0.
    int kind; // run_layout or run_width
    float size_px, kerning_scale;
    size_t length; // of the text, without its terminator
    size_t bytes;  // of this allocation
    float width;
    int count;
    // glyphs and text point inside this same allocation. The glyph pointers point into cache
    // nodes, so recycling a page makes kept runs stale, which is why recycle_page clears them.
    struct fontatlas_run_glyph *glyphs;
    char *text;
};

// A power of two, so that hash & (run_buckets - 1) selects a bucket.
constexpr int run_buckets = 256;
constexpr int run_layout = 0;
constexpr int run_width = 1;

struct fontatlas {
    // stb_truetype reads the font through data, so data stays allocated until fontatlas_delete.
    stbtt_fontinfo info;
    unsigned char *data; // the whole font file
    float ascent, descent, line_gap;
    SDL_Renderer *renderer;
    int page_w, page_h;
    struct font_page *pages; // newest first
    struct glyph_node *buckets[GLYPH_BUCKETS];
    uint64_t use_clock; // counts glyph uses, for the pages' last_used
    uint64_t recycles;  // pages recycled so far: runs hold glyphs of pages
    struct text_run *runs[run_buckets];
    // Sum of the bytes of all kept runs. keep_run holds it at or below FONTATLAS_RUN_BUDGET.
    size_t run_bytes;
    // One per atlas: each fontatlas_layout call overwrites it, so an earlier answer changes with
    // the next call.
    struct fontatlas_run view; // what fontatlas_layout answers
};

struct font_entry {
    char *path;
    // A failed entry stays in the map, so the same path is not loaded, or warned about, again.
    struct fontatlas *atlas; // null when loading failed
    struct font_entry *next;
};

struct font_map {
    struct font_entry *buckets[FONT_MAP_BUCKETS];
};

namespace
{

struct glyph_node *find_glyph(const struct fontatlas *atlas, int64_t key, uint32_t cp)
{
    // Different sizes and code points can share a bucket, so both the key and the code point must
    // match.
    for (struct glyph_node *n = atlas->buckets[glyph_bucket(key, cp)]; n; n = n->next) {
        if (n->size_key == key && n->codepoint == cp) {
            return n;
        }
    }
    return nullptr;
}

// Makes a page's texture transparent (sized by the texture itself: the page
// size may have changed since it was made).
void clear_page(struct font_page *page)
{
    int w = 0, h = 0;
    // A page without a texture (an atlas made with no renderer) has nothing to clear.
    if (!page->texture || SDL_QueryTexture(page->texture, nullptr, nullptr, &w, &h) != 0) {
        return;
    }
    // All-zero ARGB8888 is fully transparent, and the pitch is w * 4. When calloc fails, the clear
    // is skipped.
    void *zero = SDL_calloc((size_t)w * (size_t)h, 4);
    if (zero && SDL_UpdateTexture(page->texture, nullptr, zero, w * 4) != 0) {
        static int failures = 0;
        log_limited(&failures, "Render", LOG_ERROR, "Couldn't clear a glyph page: %s",
                    SDL_GetError());
    }
    SDL_free(zero);
}

struct font_page *new_page(struct fontatlas *atlas)
{
    struct font_page *page = (struct font_page *)SDL_calloc(1, sizeof(*page));
    if (!page) {
        return nullptr;
    }
    // The page starts with one node across the full width at height 0, which is an empty page.
    page->nodes = (struct skyline_node *)SDL_malloc(16 * sizeof(struct skyline_node));
    if (!page->nodes) {
        SDL_free(page);
        return nullptr;
    }
    page->capacity = 16;
    page->count = 1;
    page->nodes[0] = {0, 0, atlas->page_w};
    // Without a renderer the page still packs cells but has no texture, so its glyphs carry a null
    // page.
    if (atlas->renderer) {
        page->texture = SDL_CreateTexture(atlas->renderer, SDL_PIXELFORMAT_ARGB8888,
                                          SDL_TEXTUREACCESS_STATIC, atlas->page_w, atlas->page_h);
        if (page->texture) {
            // A new texture's contents are undefined: start transparent.
            clear_page(page);
            SDL_SetTextureBlendMode(page->texture, SDL_BLENDMODE_BLEND);
        }
    }
    // Pages are kept newest first, so pack_cell tries the new page first.
    page->next = atlas->pages;
    atlas->pages = page;
    return page;
}

// Resting height of a w x h cell whose left edge is at node i, or -1 when it
// does not fit within the page.
int skyline_fit(const struct font_page *page, int i, int w, int h, int page_w, int page_h)
{
    const int x = page->nodes[i].x;
    if (x + w > page_w) {
        return -1;
    }
    // Walks from node i across as many nodes as width w covers, and the cell rests on the tallest
    // of them. With nodes {0,10,4} and {4,2,6}, a cell 5 wide at i=0 spans both and rests at y=10.
    int y = 0, left = w;
    for (int j = i; left > 0; j++) {
        // The width runs past the last node, that is, past the right edge.
        if (j >= page->count) {
            return -1;
        }
        if (page->nodes[j].y > y) {
            y = page->nodes[j].y;
        }
        if (y + h > page_h) {
            return -1;
        }
        left -= page->nodes[j].w;
    }
    return y;
}

int skyline_insert(struct font_page *page, int i, int w, int h, int y)
{
    // Capacity doubles when full. If realloc fails, nothing has changed and 0 is returned.
    if (page->count == page->capacity) {
        void *grown =
            SDL_realloc(page->nodes, (size_t)page->capacity * 2 * sizeof(struct skyline_node));
        if (!grown) {
            return 0;
        }
        page->nodes = (struct skyline_node *)grown;
        page->capacity *= 2;
    }
    SDL_memmove(&page->nodes[i + 1], &page->nodes[i],
                (size_t)(page->count - i) * sizeof(struct skyline_node));
    page->count++;
    // The new node takes the x of the node it displaced (now at i+1), with its top at y+h.
    page->nodes[i] = {page->nodes[i + 1].x, y + h, w};
    // Trim or drop the nodes the new one covers.
    for (int j = i + 1; j < page->count; j++) {
        struct skyline_node *prev = &page->nodes[j - 1];
        struct skyline_node *node = &page->nodes[j];
        // Trims the nodes the new one now covers. After inserting a cell 10 wide and 12 tall into
        // {0,0,1024}, the old node is trimmed to {10,0,1014}. A node trimmed to zero width or less
        // is removed, and the next one is checked.
        if (node->x >= prev->x + prev->w) {
            break;
        }
        const int shrink = prev->x + prev->w - node->x;
        node->x += shrink;
        node->w -= shrink;
        if (node->w > 0) {
            break;
        }
        SDL_memmove(&page->nodes[j], &page->nodes[j + 1],
                    (size_t)(page->count - j - 1) * sizeof(struct skyline_node));
        page->count--;
        j--;
    }
    // Merge neighbours of equal height.
    for (int j = 0; j + 1 < page->count; j++) {
        if (page->nodes[j].y == page->nodes[j + 1].y) {
            page->nodes[j].w += page->nodes[j + 1].w;
            SDL_memmove(&page->nodes[j + 1], &page->nodes[j + 2],
                        (size_t)(page->count - j - 2) * sizeof(struct skyline_node));
            page->count--;
            j--;
        }
    }
    return 1;
}

void clear_runs(struct fontatlas *atlas)
{
    // Each run is a single allocation (header, glyphs and text), so one free releases it.
    for (struct text_run *&head : atlas->runs) {
        while (head) {
            struct text_run *next = head->next;
            SDL_free(head);
            head = next;
        }
    }
    atlas->run_bytes = 0;
}

// Empties the least recently used page for new glyphs: its glyphs leave the
// cache (they are rasterised again when asked for), its texture is cleared
// and kept, and it becomes the newest page.
struct font_page *recycle_page(struct fontatlas *atlas)
{
    // On equal last_used the first page in the list, the newer one, is kept as the choice.
    struct font_page *oldest = atlas->pages;
    for (struct font_page *p = atlas->pages; p; p = p->next) {
        if (p->last_used < oldest->last_used) {
            oldest = p;
        }
    }
    // Null only when the atlas has no pages at all.
    if (!oldest) {
        return nullptr;
    }
    // Kept runs point at glyphs of every page.
    clear_runs(atlas);
    // The counter lets fontatlas_layout detect that glyph pointers it collected may have been
    // freed.
    atlas->recycles++;
    for (struct glyph_node *&head : atlas->buckets) {
        // Walking through the link pointer unlinks a node without keeping a separate previous
        // pointer.
        for (struct glyph_node **link = &head; *link;) {
            struct glyph_node *n = *link;
            if (n->owner == oldest) {
                *link = n->next;
                SDL_free(n);
            } else {
                link = &n->next;
            }
        }
    }
    // The skyline is reset to a single empty node across the current page width.
    oldest->count = 1;
    oldest->nodes[0] = {0, 0, atlas->page_w};
    clear_page(oldest);
    // Marked as just used, so a second recycle before any draw picks a different page.
    oldest->last_used = atlas->use_clock;
    // Moved to the front, so pack_cell tries it first.
    if (atlas->pages != oldest) {
        struct font_page **link = &atlas->pages;
        while (*link != oldest) {
            link = &(*link)->next;
        }
        *link = oldest->next;
        oldest->next = atlas->pages;
        atlas->pages = oldest;
    }
    return oldest;
}

// Places a cell in the first page (newest first) with room; 1 and the cell's
// page and top-left corner on success.
int pack_cell(struct fontatlas *atlas, int cw, int ch, struct font_page **out_page, int *out_x,
              int *out_y)
{
    // The first attempt tries the existing pages, then adds or recycles one page. The second
    // attempt tries again. A cell that still does not fit makes the function return 0.
    for (int attempt = 0; attempt < 2; attempt++) {
        for (struct font_page *page = atlas->pages; page; page = page->next) {
            // Best fit across the page: the lowest resting height wins, and ties go to the
            // narrower node.
            int best = -1, best_y = 0, best_w = 0;
            for (int i = 0; i < page->count; i++) {
                const int y = skyline_fit(page, i, cw, ch, atlas->page_w, atlas->page_h);
                if (y < 0) {
                    continue;
                }
                if (best < 0 || y < best_y || (y == best_y && page->nodes[i].w < best_w)) {
                    best = i;
                    best_y = y;
                    best_w = page->nodes[i].w;
                }
            }
            if (best >= 0) {
                const int x = page->nodes[best].x;
                // An insert that fails (out of memory) returns 0 without trying other pages.
                if (!skyline_insert(page, best, cw, ch, best_y)) {
                    return 0;
                }
                *out_page = page;
                *out_x = x;
                *out_y = best_y;
                return 1;
            }
        }
        if (attempt == 0) {
            // Below 8 pages a new page is made. At 8, the least recently used page is emptied.
            struct font_page *room =
                fontatlas_page_count(atlas) < max_pages ? new_page(atlas) : recycle_page(atlas);
            if (!room) {
                return 0;
            }
        }
    }
    return 0;
}

int compare_pending(const void *a, const void *b)
{
    const struct pending_glyph *x = (const struct pending_glyph *)a;
    const struct pending_glyph *y = (const struct pending_glyph *)b;
    if (x->glyph.h != y->glyph.h) {
        // Tallest first, then widest, so larger cells are packed before smaller ones fill the gaps
        // around them.
        return y->glyph.h - x->glyph.h;
    }
    return y->glyph.w - x->glyph.w;
}

} // namespace

struct fontatlas *fontatlas_new(SDL_Renderer *renderer, const char *path)
{
    size_t length = 0;
    unsigned char *data = path ? (unsigned char *)loadfile(path, &length) : nullptr;
    if (!data) {
        SDL_SetError("Couldn't load '%s': %s", path ? path : "(null)",
                     PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        return nullptr;
    }
    struct fontatlas *atlas = (struct fontatlas *)SDL_calloc(1, sizeof(*atlas));
    if (!atlas) {
        SDL_free(data);
        SDL_OutOfMemory();
        return nullptr;
    }
    // Uses the first font in the file (index 0 of a collection). A negative offset means the data
    // is not a font.
    const int offset = stbtt_GetFontOffsetForIndex(data, 0);
    if (offset < 0 || !stbtt_InitFont(&atlas->info, data, offset)) {
        SDL_free(data);
        SDL_free(atlas);
        SDL_SetError("Font '%s' is bogus or corrupt", path);
        return nullptr;
    }
    atlas->data = data;
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&atlas->info, &ascent, &descent, &gap);
    atlas->ascent = (float)ascent;
    atlas->descent = (float)descent;
    atlas->line_gap = (float)gap;
    // Scaling divides by ascent - descent, so a font with a span of zero or less is rejected.
    if (atlas->ascent - atlas->descent <= 0.0f) {
        SDL_free(data);
        SDL_free(atlas);
        SDL_SetError("Font '%s' is bogus or corrupt", path);
        return nullptr;
    }
    atlas->renderer = renderer;
    int max_w = 0, max_h = 0;
    if (renderer) {
        SDL_RendererInfo info;
        if (SDL_GetRendererInfo(renderer, &info) == 0) {
            max_w = info.max_texture_width;
            max_h = info.max_texture_height;
        }
    }
    // The page side is 1024 unless the renderer reports a smaller positive maximum: 512 gives 512,
    // and 4096 gives 1024.
    atlas->page_w = max_w > 0 && max_w < default_page_size ? max_w : default_page_size;
    atlas->page_h = max_h > 0 && max_h < default_page_size ? max_h : default_page_size;
    return atlas;
}

void fontatlas_delete(struct fontatlas *atlas)
{
    if (!atlas) {
        return;
    }
    clear_runs(atlas);
    for (struct glyph_node *&head : atlas->buckets) {
        while (head) {
            struct glyph_node *next = head->next;
            SDL_free(head);
            head = next;
        }
    }
    while (atlas->pages) {
        struct font_page *next = atlas->pages->next;
        if (atlas->pages->texture) {
            SDL_DestroyTexture(atlas->pages->texture);
        }
        SDL_free(atlas->pages->nodes);
        SDL_free(atlas->pages);
        atlas->pages = next;
    }
    SDL_free(atlas->data);
    SDL_free(atlas);
}

void fontatlas_set_page_size(struct fontatlas *atlas, int w, int h)
{
    // Pages made or recycled after this use the new size. Textures already made keep their own
    // size, which clear_page reads from the texture.
    atlas->page_w = w;
    atlas->page_h = h;
}

float fontatlas_get_scale(const struct fontatlas *atlas, float size_px)
{
    // ascent 800, descent -200 and a size of 20 give a scale of 20 / 1000 = 0.02.
    return size_px / (atlas->ascent - atlas->descent);
}

float fontatlas_get_ascent(const struct fontatlas *atlas, float scale)
{
    return atlas->ascent * scale;
}

float fontatlas_get_raw_ascent(const struct fontatlas *atlas)
{
    return atlas->ascent;
}

float fontatlas_get_raw_descent(const struct fontatlas *atlas)
{
    return atlas->descent;
}

float fontatlas_get_raw_line_gap(const struct fontatlas *atlas)
{
    return atlas->line_gap;
}

int fontatlas_has_kerning(const struct fontatlas *atlas)
{
    // Kerning is available from either a kern table or a GPOS table.
    return atlas->info.kern != 0 || atlas->info.gpos != 0;
}

int fontatlas_page_count(const struct fontatlas *atlas)
{
    int n = 0;
    for (const struct font_page *p = atlas->pages; p; p = p->next) {
        n++;
    }
    return n;
}

void fontatlas_cacheglyphs(struct fontatlas *atlas, const uint32_t *codepoints, int count,
                           float size_px)
{
    // !(size_px > 0) also rejects NaN.
    if (!atlas || count <= 0 || !(size_px > 0.0f)) {
        return;
    }
    size_px = quantised_size(size_px);
    const int64_t key = size_key_of(size_px);
    const float scale = fontatlas_get_scale(atlas, size_px);
    struct pending_glyph *pending =
        (struct pending_glyph *)SDL_malloc((size_t)count * sizeof(struct pending_glyph));
    if (!pending) {
        return;
    }
    int n = 0;
    for (int i = 0; i < count; i++) {
        const uint32_t cp = codepoints[i];
        // The terminator, bad code points and glyphs already cached at this key are skipped.
        if (cp == 0 || cp == UTF8_BAD_CODEPOINT || find_glyph(atlas, key, cp)) {
            continue;
        }
        // Duplicates within one batch are found by a linear scan of the glyphs pending so far.
        int dup = 0;
        for (int j = 0; j < n && !dup; j++) {
            dup = pending[j].codepoint == cp;
        }
        const int index = stbtt_FindGlyphIndex(&atlas->info, (int)cp);
        // Glyph index 0 means the font lacks the code point. Such code points are not cached, so
        // they are looked up again on each request.
        if (dup || index == 0) {
            continue;
        }
        struct pending_glyph *p = &pending[n++];
        SDL_zerop(p);
        p->codepoint = cp;
        p->index = index;
        int advance = 0, lsb = 0;
        stbtt_GetGlyphHMetrics(&atlas->info, index, &advance, &lsb);
        p->glyph.advance = scale * (float)advance;
        p->glyph.lsb = scale * (float)lsb;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // A glyph without a box, such as a space, keeps w and h of 0 from SDL_zerop. It is stored
        // with no page and contributes only its advance.
        if (stbtt_GetGlyphBox(&atlas->info, index, &x0, &y0, &x1, &y1)) {
            // Computed in double: a huge size must give a huge box, not an
            // overflowed one, so the page check below refuses it.
            const double s = (double)scale;
            const double bx0 = floor(s * x0), bx1 = ceil(s * x1);
            const double by0 = floor(-s * y1), by1 = ceil(-s * y0);
            if (bx1 - bx0 > 1e6 || by1 - by0 > 1e6) {
                // Forces the too-large branch below, since a cell over a million pixels wide
                // exceeds any page.
                p->glyph.w = p->glyph.h = 1000000;
            } else {
                stbtt_GetGlyphBitmapBox(&atlas->info, index, scale, scale, &p->glyph.x0,
                                        &p->glyph.y0, &p->glyph.x1, &p->glyph.y1);
                p->glyph.w = p->glyph.x1 - p->glyph.x0;
                p->glyph.h = p->glyph.y1 - p->glyph.y0;
            }
        }
    }
    SDL_qsort(pending, (size_t)n, sizeof(struct pending_glyph), compare_pending);

    for (int i = 0; i < n; i++) {
        struct pending_glyph *p = &pending[i];
        struct glyph_node *node = (struct glyph_node *)SDL_calloc(1, sizeof(*node));
        if (!node) {
            continue; // skipped; looked for again next time
        }
        node->size_key = key;
        node->codepoint = p->codepoint;
        node->glyph = p->glyph;
        // Each cell is one pixel larger on every side than the glyph, which is drawn at x+1, y+1,
        // so neighbouring glyphs never touch.
        const int cw = p->glyph.w + 2, ch = p->glyph.h + 2;
        if (cw > atlas->page_w || ch > atlas->page_h) {
            // Too large for any page: kept without a page, so it draws nothing
            // and is not rasterised again.
            node->glyph.page = nullptr;
            node->glyph.w = node->glyph.h = 0;
        } else if (p->glyph.w > 0 && p->glyph.h > 0) {
            struct font_page *page = nullptr;
            int x = 0, y = 0;
            uint8_t *coverage = (uint8_t *)SDL_malloc((size_t)p->glyph.w * (size_t)p->glyph.h);
            uint32_t *pixels = (uint32_t *)SDL_malloc((size_t)p->glyph.w * (size_t)p->glyph.h * 4);
            // When a buffer is missing or no cell is found, the node is still cached, with no
            // page.
            if (coverage && pixels && pack_cell(atlas, cw, ch, &page, &x, &y)) {
                stbtt_MakeGlyphBitmap(&atlas->info, coverage, p->glyph.w, p->glyph.h, p->glyph.w,
                                      scale, scale, p->index);
                for (int k = 0; k < p->glyph.w * p->glyph.h; k++) {
                    // White pixels with coverage as alpha: a coverage of 128 gives 0x80FFFFFF.
                    pixels[k] = ((uint32_t)coverage[k] << 24) | 0x00FFFFFFu;
                }
                node->glyph.page = page->texture;
                node->owner = page;
                // Placing a glyph counts as a use, so the new page is not the first one recycled.
                page->last_used = ++atlas->use_clock;
                node->glyph.x = x + 1;
                node->glyph.y = y + 1;
                if (page->texture) {
                    const SDL_Rect r = {x + 1, y + 1, p->glyph.w, p->glyph.h};
                    if (SDL_UpdateTexture(page->texture, &r, pixels, p->glyph.w * 4) != 0) {
                        static int failures = 0;
                        log_limited(&failures, "Render", LOG_ERROR,
                                    "Couldn't write a glyph into its page: %s", SDL_GetError());
                        node->glyph.page = nullptr; // draws nothing rather than garbage
                        node->owner = nullptr;
                    }
                }
            } else {
                node->glyph.page = nullptr;
            }
            SDL_free(coverage);
            SDL_free(pixels);
        }
        // Every node is inserted, including those without a page, so later lookups find it instead
        // of rasterising again.
        struct glyph_node **bucket = &atlas->buckets[glyph_bucket(key, p->codepoint)];
        node->next = *bucket;
        *bucket = node;
    }
    SDL_free(pending);
}

const struct fontatlas_glyph *fontatlas_getglyph(struct fontatlas *atlas, uint32_t codepoint,
                                                 float size_px)
{
    // A size of zero or less is not quantised. fontatlas_cacheglyphs refuses it, so the second
    // lookup fails and null is returned.
    if (size_px > 0.0f) {
        size_px = quantised_size(size_px);
    }
    const int64_t key = size_key_of(size_px);
    struct glyph_node *node = find_glyph(atlas, key, codepoint);
    if (!node) {
        fontatlas_cacheglyphs(atlas, &codepoint, 1, size_px);
        node = find_glyph(atlas, key, codepoint);
    }
    if (node && node->owner) {
        // Each request counts as a use of the glyph's page for the least-recently-used choice.
        node->owner->last_used = ++atlas->use_clock;
    }
    return node ? &node->glyph : nullptr;
}

float fontatlas_get_kerningadvance(const struct fontatlas *atlas, uint32_t a, uint32_t b,
                                   float scale)
{
    // Returns 0 when either code point is 0 (for example before the first glyph) or the font has
    // no kerning table.
    if (a == 0 || b == 0 || !fontatlas_has_kerning(atlas)) {
        return 0.0f;
    }
    const int ga = stbtt_FindGlyphIndex(&atlas->info, (int)a);
    const int gb = stbtt_FindGlyphIndex(&atlas->info, (int)b);
    if (ga == 0 || gb == 0) {
        return 0.0f;
    }
    // The kerning pair is looked up by glyph index and returned in font units times scale.
    return (float)stbtt_GetGlyphKernAdvance(&atlas->info, ga, gb) * scale;
}

namespace
{

// The one walk of a text's code points: those the font has, in order, with
// their glyph index (others are skipped, so a missing glyph changes neither
// the width nor the kerning of its neighbours). Measurement reads advances
// from it; fontatlas_each_glyph (layout, labels drawn glyph by glyph) adds
// the glyphs.
template <typename Each>
void each_font_codepoint(const stbtt_fontinfo *info, const char *text, Each each)
{
    const char *cursor = text;
    for (;;) {
        // utf8codepoint advances cursor past one code point, and 0 marks the end of the text.
        const uint32_t cp = utf8codepoint(&cursor);
        if (cp == 0) {
            break;
        }
        if (cp == UTF8_BAD_CODEPOINT) {
            continue;
        }
        const int index = stbtt_FindGlyphIndex(info, (int)cp);
        if (index != 0) {
            each(cp, index);
        }
    }
}

} // namespace

void fontatlas_calcstringrect(struct fontatlas *atlas, const char *text, float *out_w, float *out_h,
                              float size_px)
{
    const float scale = fontatlas_get_scale(atlas, size_px);
    *out_h = scale * (atlas->ascent - atlas->descent + atlas->line_gap);
    float w = 0.0f;
    if (text) {
        // The key is made from size_px as passed, not quantised. Cached advances are found only
        // when size_px is already a half-pixel step; otherwise advances come from the font metrics
        // at this scale.
        const int64_t key = size_key_of(size_px);
        const int kerning = fontatlas_has_kerning(atlas);
        int prev = 0;
        each_font_codepoint(&atlas->info, text, [&](uint32_t cp, int index) {
            const struct glyph_node *node = find_glyph(atlas, key, cp);
            float advance;
            if (node) {
                advance = node->glyph.advance;
            } else {
                int aw = 0, lsb = 0;
                stbtt_GetGlyphHMetrics(&atlas->info, index, &aw, &lsb);
                advance = scale * (float)aw;
            }
            // The pen moves by the whole advance when a label is drawn, so the
            // width does too: truncated advances made right-aligned and
            // centred labels land up to a pixel a glyph too far right.
            w += advance;
            if (kerning && prev) {
                // Kerning here is looked up by glyph index, with prev holding the previous glyph's
                // index.
                w += (float)stbtt_GetGlyphKernAdvance(&atlas->info, prev, index) * scale;
            }
            prev = index;
        });
    }
    *out_w = w;
}

namespace
{

uint32_t run_hash(const char *text, size_t length, int kind, float size_px, float kerning_scale)
{
    // FNV-1a over the text bytes, then the bit patterns of both floats and the kind. The same text
    // at another size, scale or kind gets a different entry.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; i++) {
        h = (h ^ (uint8_t)text[i]) * 16777619u;
    }
    uint32_t bits[2];
    SDL_memcpy(&bits[0], &size_px, sizeof(float));
    SDL_memcpy(&bits[1], &kerning_scale, sizeof(float));
    h = (h ^ bits[0]) * 16777619u;
    h = (h ^ bits[1]) * 16777619u;
    return (h ^ (uint32_t)kind) * 16777619u;
}

struct text_run *find_run(const struct fontatlas *atlas, uint32_t hash, int kind, const char *text,
                          size_t length, float size_px, float kerning_scale)
{
    // Equal hashes are not trusted: every field and the text bytes are compared.
    for (struct text_run *r = atlas->runs[hash & (run_buckets - 1)]; r; r = r->next) {
        if (r->hash == hash && r->kind == kind && r->length == length && r->size_px == size_px &&
            r->kerning_scale == kerning_scale && SDL_memcmp(r->text, text, length) == 0) {
            return r;
        }
    }
    return nullptr;
}

// A new entry with room for count glyphs, not yet in the store; null when out
// of memory.
struct text_run *new_run(uint32_t hash, int kind, const char *text, size_t length, float size_px,
                         float kerning_scale, int count)
{
    const size_t head = sizeof(struct text_run);
    const size_t glyphs = (size_t)count * sizeof(struct fontatlas_run_glyph);
    // One block holds the header, count glyphs and the text with its terminator. Five bytes of
    // text with count 5 take the header size, plus 5 glyph sizes, plus 6 bytes.
    const size_t bytes = head + glyphs + length + 1;
    struct text_run *r = (struct text_run *)SDL_malloc(bytes);
    if (!r) {
        return nullptr;
    }
    SDL_zerop(r);
    r->hash = hash;
    r->kind = kind;
    r->size_px = size_px;
    r->kerning_scale = kerning_scale;
    r->length = length;
    r->bytes = bytes;
    r->glyphs = (struct fontatlas_run_glyph *)((char *)r + head);
    r->text = (char *)r + head + glyphs;
    SDL_memcpy(r->text, text, length);
    r->text[length] = '\0';
    return r;
}

// Fills a run's glyphs (count from 0), caching glyphs as needed.
void layout_glyphs(struct fontatlas *atlas, struct text_run *r, const char *text, float size_px,
                   float kerning_scale);

// Keeps an entry, emptying the store first when it would pass its budget.
// Returns 0 after freeing an entry larger than the whole budget.
int keep_run(struct fontatlas *atlas, struct text_run *r)
{
    // An entry larger than the whole budget is freed here and never kept. After a 0 result the
    // caller must not use r.
    if (r->bytes > FONTATLAS_RUN_BUDGET) {
        SDL_free(r);
        return 0;
    }
    // The whole store is emptied, not only enough entries to make room.
    if (atlas->run_bytes + r->bytes > FONTATLAS_RUN_BUDGET) {
        clear_runs(atlas);
    }
    struct text_run **bucket = &atlas->runs[r->hash & (run_buckets - 1)];
    r->next = *bucket;
    *bucket = r;
    atlas->run_bytes += r->bytes;
    return 1;
}

} // namespace

void fontatlas_each_glyph(struct fontatlas *atlas, const char *text, float size_px,
                          float kerning_scale, fontatlas_glyph_fn each, void *ud)
{
    if (!atlas || !text) {
        return;
    }
    // The same walk of code points as measurement (each_font_codepoint).
    const int kerning = fontatlas_has_kerning(atlas);
    uint32_t prev = 0;
    each_font_codepoint(&atlas->info, text, [&](uint32_t cp, int index) {
        (void)index;
        // fontatlas_getglyph quantises the size and may cache the glyph, which can recycle a page.
        const struct fontatlas_glyph *glyph = fontatlas_getglyph(atlas, cp, size_px);
        if (!glyph) {
            return;
        }
        each(ud, cp, glyph,
             kerning && prev ? fontatlas_get_kerningadvance(atlas, prev, cp, kerning_scale) : 0.0f);
        prev = cp;
    });
}

const struct fontatlas_run *fontatlas_layout(struct fontatlas *atlas, const char *text,
                                             float size_px, float kerning_scale)
{
    if (!atlas || !text) {
        return nullptr;
    }
    const size_t length = SDL_strlen(text);
    const uint32_t hash = run_hash(text, length, run_layout, size_px, kerning_scale);
    struct text_run *r = find_run(atlas, hash, run_layout, text, length, size_px, kerning_scale);
    if (r) {
        // The pages' use, as drawing glyph by glyph would count it.
        for (int i = 0; i < r->count; i++) {
            // Glyphs without an owner have no page to mark as used.
            if (r->glyphs[i].owner) {
                r->glyphs[i].owner->last_used = ++atlas->use_clock;
            }
        }
        atlas->view.count = r->count;
        atlas->view.glyphs = r->glyphs;
        return &atlas->view;
    }
    // At most one glyph a byte; a text whose run could never be kept is
    // drawn glyph by glyph.
    if (sizeof(struct text_run) + length * (sizeof(struct fontatlas_run_glyph) + 1) >=
        FONTATLAS_RUN_BUDGET) {
        return nullptr;
    }
    r = new_run(hash, run_layout, text, length, size_px, kerning_scale, (int)length);
    if (!r) {
        return nullptr;
    }
    // A page recycled for a later glyph may take earlier ones with it: then
    // once more, with the glyphs that stayed cached (a text whose glyphs do
    // not fit in the pages together recycles again and is not kept).
    for (int attempt = 0; attempt < 2; attempt++) {
        const uint64_t recycles = atlas->recycles;
        layout_glyphs(atlas, r, text, size_px, kerning_scale);
        // No page was recycled during layout, so every glyph pointer in r is still valid.
        if (atlas->recycles == recycles) {
            if (!keep_run(atlas, r)) {
                return nullptr; // too long to keep: drawn glyph by glyph
            }
            atlas->view.count = r->count;
            atlas->view.glyphs = r->glyphs;
            return &atlas->view;
        }
    }
    // A page was recycled during both attempts: the run is not kept, and the caller draws glyph by
    // glyph.
    SDL_free(r);
    return nullptr;
}

namespace
{

// Carries the atlas, run and key through fontatlas_each_glyph's void pointer to layout_one.
struct layout_state {
    struct fontatlas *atlas;
    struct text_run *run;
    int64_t key;
};

void layout_one(void *ud, uint32_t cp, const struct fontatlas_glyph *glyph, float kern)
{
    layout_state *l = (layout_state *)ud;
    // count stays within length, the size of the glyph array that new_run allocated.
    struct fontatlas_run_glyph *g = &l->run->glyphs[l->run->count++];
    g->glyph = glyph;
    g->kern = kern;
    // The owning page comes from the cache node under the quantised key, so a later hit in
    // fontatlas_layout can mark that page as used.
    const struct glyph_node *node = find_glyph(l->atlas, l->key, cp);
    g->owner = node ? node->owner : nullptr;
}

void layout_glyphs(struct fontatlas *atlas, struct text_run *r, const char *text, float size_px,
                   float kerning_scale)
{
    r->count = 0;
    // The same quantisation as fontatlas_getglyph, so the key finds the nodes it cached.
    const float quantised = size_px > 0.0f ? quantised_size(size_px) : size_px;
    layout_state l = {atlas, r, size_key_of(quantised)};
    fontatlas_each_glyph(atlas, text, size_px, kerning_scale, layout_one, &l);
}

} // namespace

float fontatlas_measure(struct fontatlas *atlas, const char *text, float size_px)
{
    if (!atlas || !text) {
        return 0.0f;
    }
    const size_t length = SDL_strlen(text);
    // kerning_scale is fixed at 0 for width entries, so they differ only by text and size.
    const uint32_t hash = run_hash(text, length, run_width, size_px, 0.0f);
    struct text_run *r = find_run(atlas, hash, run_width, text, length, size_px, 0.0f);
    if (r) {
        return r->width;
    }
    float w = 0.0f, h = 0.0f;
    fontatlas_calcstringrect(atlas, text, &w, &h, size_px);
    r = new_run(hash, run_width, text, length, size_px, 0.0f, 0);
    if (r) {
        r->width = w;
        // keep_run's result is not needed: when the entry is too large, it frees it and w is still
        // returned.
        keep_run(atlas, r);
    }
    return w;
}

size_t fontatlas_run_bytes(const struct fontatlas *atlas)
{
    return atlas ? atlas->run_bytes : 0;
}

void fontatlas_add_page_memory(const struct fontatlas *atlas, uint32_t *pages, size_t *bytes)
{
    for (const struct font_page *p = atlas ? atlas->pages : nullptr; p; p = p->next) {
        int w = 0, h = 0;
        // A page without a texture counts as a page with 0 bytes.
        if (p->texture && SDL_QueryTexture(p->texture, nullptr, nullptr, &w, &h) == 0) {
            *bytes += (size_t)w * (size_t)h * 4u;
        }
        (*pages)++;
    }
}

void fontatlas_calcstringrect_uncached(const struct fontatlas *atlas, const char *text,
                                       float *out_w, float *out_h, float size_px)
{
    const float scale = fontatlas_get_scale(atlas, size_px);
    *out_h = scale * (atlas->ascent - atlas->descent + atlas->line_gap);
    // Widths accumulate in hundredths of a pixel, and each advance is truncated toward zero. At
    // scale 0.02 an advance of 567 units gives 1134, which is 11.34 px. Kerning is added without
    // truncation.
    double hundredths = 0.0;
    if (text) {
        const int kerning = fontatlas_has_kerning(atlas);
        int prev = 0;
        each_font_codepoint(&atlas->info, text, [&](uint32_t cp, int index) {
            int aw = 0, lsb = 0;
            stbtt_GetGlyphHMetrics(&atlas->info, index, &aw, &lsb);
            hundredths += (double)(int64_t)(scale * 100.0f * (float)aw);
            if (kerning && prev) {
                hundredths += (double)(scale * 100.0f *
                                       (float)stbtt_GetGlyphKernAdvance(&atlas->info, prev, index));
            }
            prev = index;
        });
    }
    *out_w = (float)(hundredths / 100.0);
}

// ---- Font map ------------------------------------------------------------------

struct font_map *font_map_allocate(void)
{
    return (struct font_map *)SDL_calloc(1, sizeof(struct font_map));
}

void font_map_delete(struct font_map *map)
{
    if (!map) {
        return;
    }
    for (struct font_entry *&head : map->buckets) {
        while (head) {
            struct font_entry *next = head->next;
            fontatlas_delete(head->atlas);
            SDL_free(head->path);
            SDL_free(head);
            head = next;
        }
    }
    SDL_free(map);
}

namespace
{

// Called with font_lock held.
struct fontatlas *lookup_font_locked(struct render_context *ctx, const char *path)
{
    // A null path or a context without a font map gives the default font.
    if (!path || !ctx->fonts) {
        return ctx->default_font;
    }
    struct font_entry **bucket =
        &ctx->fonts->buckets[render_name_hash(path) & (FONT_MAP_BUCKETS - 1)];
    for (struct font_entry *e = *bucket; e; e = e->next) {
        if (SDL_strcmp(e->path, path) == 0) {
            // A path that failed to load gives the default font every time, without a new attempt.
            return e->atlas ? e->atlas : ctx->default_font;
        }
    }
    struct font_entry *e = (struct font_entry *)SDL_calloc(1, sizeof(*e));
    if (!e) {
        return ctx->default_font;
    }
    const size_t n = SDL_strlen(path) + 1;
    e->path = (char *)SDL_malloc(n);
    if (!e->path) {
        SDL_free(e);
        return ctx->default_font;
    }
    SDL_memcpy(e->path, path, n);
    // The atlas is built while font_lock is held, so two threads cannot load the same path twice.
    e->atlas = fontatlas_new(ctx->renderer, path);
    if (!e->atlas) {
        // Logged once per path, because the failed entry stays in the map.
        log_warn("Render", "%s; labels with this font use the default font", SDL_GetError());
    }
    e->next = *bucket;
    *bucket = e;
    return e->atlas ? e->atlas : ctx->default_font;
}

} // namespace

struct fontatlas *lookup_font(struct render_context *ctx, const char *path)
{
    SDL_LockMutex(ctx->font_lock);
    struct fontatlas *atlas = lookup_font_locked(ctx, path);
    SDL_UnlockMutex(ctx->font_lock);
    return atlas;
}

void render_add_font_memory(struct render_context *ctx, struct render_memory *out)
{
    SDL_LockMutex(ctx->font_lock);
    fontatlas_add_page_memory(ctx->default_font, &out->glyph_pages, &out->glyph_page_bytes);
    out->text_run_bytes += fontatlas_run_bytes(ctx->default_font);
    if (ctx->fonts) {
        for (const struct font_entry *e : ctx->fonts->buckets) {
            for (; e; e = e->next) {
                fontatlas_add_page_memory(e->atlas, &out->glyph_pages, &out->glyph_page_bytes);
                out->text_run_bytes += fontatlas_run_bytes(e->atlas);
            }
        }
    }
    SDL_UnlockMutex(ctx->font_lock);
}

int render_measure_text(struct render_context *ctx, const char *font_path, const char *text,
                        float size_px, float *out_w, float *out_h)
{
    *out_w = *out_h = 0.0f;
    if (!ctx) {
        return 0;
    }
    SDL_LockMutex(ctx->font_lock);
    struct fontatlas *atlas = lookup_font_locked(ctx, font_path);
    if (atlas) {
        // Reads only font metrics, not the glyph cache or runs, so measuring leaves pages and kept
        // runs unchanged.
        fontatlas_calcstringrect_uncached(atlas, text, out_w, out_h, size_px);
    }
    SDL_UnlockMutex(ctx->font_lock);
    // Returns 0 when not even a default font exists; the sizes are then 0.
    return atlas != nullptr;
}
