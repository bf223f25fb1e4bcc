// Controllers without an interpreter: the button table's transitions, and
// mapping lines that scripts add (what reaches SDL and the user's file), with
// an SDL virtual joystick standing for a pad the engine holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/controllers.h"
#include "log/log.h"

namespace fs = std::filesystem;

namespace
{

struct sample_case {
    int32_t before;
    uint8_t down;
    int32_t after;
};

// Every entry state under a sampling that finds the key down or up.
TEST(ControllerTable, ASamplingMovesEachEntryAsTheStateMachineSays)
{
    const sample_case cases[] = {
        {CONTROLLER_KEY_IDLE, 1, CONTROLLER_KEY_PRESSED},
        {CONTROLLER_KEY_PRESSED, 1, CONTROLLER_KEY_PRESSED},
        {CONTROLLER_KEY_HELD, 1, CONTROLLER_KEY_HELD},
        // Released and pressed again before the release was reported.
        {CONTROLLER_KEY_RELEASED, 1, CONTROLLER_KEY_PRESSED},
        {CONTROLLER_KEY_IDLE, 0, CONTROLLER_KEY_IDLE},
        // A press seen once stays until reported.
        {CONTROLLER_KEY_PRESSED, 0, CONTROLLER_KEY_PRESSED},
        {CONTROLLER_KEY_HELD, 0, CONTROLLER_KEY_RELEASED},
        {CONTROLLER_KEY_RELEASED, 0, CONTROLLER_KEY_RELEASED},
    };
    for (const sample_case &c : cases) {
        int32_t table[CONTROLLER_KEYS] = {0};
        uint8_t down[CONTROLLER_KEYS] = {0};
        table[15] = c.before;
        down[15] = c.down;
        controllers_apply_sample(table, down);
        EXPECT_EQ(table[15], c.after) << c.before << (c.down ? " down" : " up");
        for (int k = 0; k < CONTROLLER_KEYS; k++) {
            if (k != 15) {
                EXPECT_EQ(table[k], CONTROLLER_KEY_IDLE);
            }
        }
    }
}

class Mappings : public testing::Test
{
  protected:
    fs::path base;

    void SetUp() override
    {
        const char *tmp = getenv("ORV_TEST_TMPDIR");
        // A folder per test: ctest runs the tests of this file side by side.
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        base = fs::path(tmp ? tmp : "/tmp") / (std::string("mappings_") + info->name());
        fs::remove_all(base);
        fs::create_directories(base);
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        ASSERT_TRUE(log_init());
        struct log_settings settings = {"spam", 0, "", ""};
        ASSERT_TRUE(log_configure(&settings));
        log_free_entries(log_get_entries());
    }

    void TearDown() override
    {
        controllers_quit();
        log_free_entries(log_get_entries());
        log_quit();
        log_free_entries(log_get_entries());
        SDL_Quit();
        fs::remove_all(base);
    }

    std::string file_text()
    {
        std::ifstream f(base / "user_controller_mappings.txt");
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    std::string log_text()
    {
        std::string text;
        struct log_entry *list = log_get_entries();
        for (struct log_entry *e = list; e; e = e->next) {
            text += std::string(e->message) + "\n";
        }
        log_free_entries(list);
        return text;
    }

    int add(const std::string &line)
    {
        return controllers_add_mapping(line.c_str(), line.size(), base.c_str());
    }
};

const char k_first[] = "03000000aaaa00000100000000000000,First,platform:Linux,a:b0,b:b1,";
const char k_second[] = "03000000bbbb00000100000000000000,Second,platform:Linux,a:b1,";

TEST_F(Mappings, AcceptedLinesAreKeptOnePerGuid)
{
    ASSERT_EQ(add(k_first), 1) << log_text();
    ASSERT_EQ(add(k_second), 1);
    EXPECT_EQ(file_text(), std::string(k_first) + "\n" + k_second + "\n");
    // A new mapping of the first GUID (written in capitals) replaces its line.
    const std::string again = "03000000AAAA00000100000000000000,First,platform:Linux,a:b2,";
    ASSERT_EQ(add(again), 1);
    EXPECT_EQ(file_text(), std::string(k_second) + "\n" + again + "\n");
    char *mapping = SDL_GameControllerMappingForGUID(
        SDL_JoystickGetGUIDFromString("03000000aaaa00000100000000000000"));
    ASSERT_NE(mapping, nullptr);
    EXPECT_NE(std::string(mapping).find("a:b2"), std::string::npos) << mapping;
    SDL_free(mapping);
}

TEST_F(Mappings, RefusedLinesLeaveTheFileAsItWasAndSayWhy)
{
    ASSERT_EQ(add(k_first), 1);
    const std::string refused[] = {
        std::string(k_second) + "\n" + k_second,                  // two lines
        std::string(k_second) + "\r",                             // a carriage return
        std::string(k_second, sizeof(k_second) - 1) + '\0' + "x", // a NUL byte
        "not a mapping",                                          // SDL rejects it
    };
    log_text();
    for (const std::string &line : refused) {
        EXPECT_EQ(add(line), 0) << line;
        EXPECT_NE(log_text().find("Can't add controller mapping"), std::string::npos) << line;
    }
    EXPECT_EQ(file_text(), std::string(k_first) + "\n");
    // Nothing SDL rejected became active either.
    EXPECT_EQ(SDL_GameControllerMappingForGUID(
                  SDL_JoystickGetGUIDFromString("03000000bbbb00000100000000000000")),
              nullptr);
}

TEST_F(Mappings, JoysticksTheEngineDoesNotHoldRawAreLeftAlone)
{
    // A virtual joystick opened by someone else (as a player's pad is held by
    // its controller): the natives find no raw handle of the engine's.
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.naxes = 2;
    desc.nbuttons = 2;
    desc.name = "Held";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick *held = SDL_JoystickOpen(index);
    ASSERT_NE(held, nullptr);
    const int32_t jid = SDL_JoystickInstanceID(held);
    EXPECT_EQ(controllers_close_raw(jid), 0);
    EXPECT_EQ(controllers_convert_raw(jid, nullptr), 0);
    EXPECT_EQ(controllers_close_raw(-1), 0);
    EXPECT_TRUE(SDL_JoystickGetAttached(held));
    SDL_JoystickClose(held);
    SDL_JoystickDetachVirtual(index);
}

} // namespace
