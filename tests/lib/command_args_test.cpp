/*
 * Checks how single arguments are read from a command's JSON as a string, a boolean or a 16-bit
 * port. Each reader gives either the value or an error text naming the key and the command, and
 * the tests compare that text in full, so any change of wording shows up here. Nothing is
 * converted between types: "true" is no boolean and "9100" is no port.
 */
#include "lib/command_args.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelv::command_args_test {
namespace {

using nlohmann::json;

const std::string kMissingHost =
    "invalid args `host` for command `lg_pair`: command lg_pair missing required key host";

TEST(CommandArgs, MissingKeyAndNoArgumentsObject) {
    // Arguments that are not an object count as an object without the key. The array holding
    // "host" and the bare string "host" make sure that the name is looked up as a member and not
    // merely found somewhere.
    for (const json& args : {json(), json::object(), json{{"hots", "x"}}, json::array({"host"}), json("host")}) {
        const auto host = arg_string(args, "lg_pair", "host");
        // Asserted and not just expected, since error() may only be called on a result that holds
        // no value.
        ASSERT_FALSE(host.has_value()) << args;
        EXPECT_EQ(host.error(), kMissingHost);
    }
}

TEST(CommandArgs, StringsAreTakenUnchanged) {
    // The space and the line break stay, so any trimming is left to the caller, and members nobody
    // asked for are ignored.
    const auto host = arg_string(json{{"host", " 192.168.1.5\n"}, {"extra", 1}}, "lg_pair", "host");
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(*host, " 192.168.1.5\n");
}

// A value of the wrong kind and the tail of its error text; each test puts its own key and command
// in front.
struct MismatchCase {
    json value;
    std::string_view description;
};

TEST(CommandArgs, StringTypeMismatch) {
    const MismatchCase cases[] = {
        {nullptr, "invalid type: null, expected a string"},
        {5, "invalid type: integer `5`, expected a string"},
        {-5, "invalid type: integer `-5`, expected a string"},
        {1.5, "invalid type: floating point `1.5`, expected a string"},
        {true, "invalid type: boolean `true`, expected a string"},
        {json::array(), "invalid type: sequence, expected a string"},
        {json::object(), "invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        const auto r = arg_string(json{{"url", c.value}}, "open_url", "url");
        ASSERT_FALSE(r.has_value()) << c.value;
        EXPECT_EQ(r.error(), "invalid args `url` for command `open_url`: " + std::string(c.description));
    }
}

TEST(CommandArgs, BooleansAreOnlyTrueAndFalse) {
    // A result holding an error equals neither true nor false, so these lines check success and
    // value together.
    EXPECT_EQ(arg_bool(json{{"on", true}}, "autostart_set", "on"), true);
    EXPECT_EQ(arg_bool(json{{"on", false}}, "autostart_set", "on"), false);
    const MismatchCase cases[] = {
        {1, "invalid type: integer `1`, expected a boolean"},
        {0, "invalid type: integer `0`, expected a boolean"},
        {"true", "invalid type: string \"true\", expected a boolean"},
        {nullptr, "invalid type: null, expected a boolean"},
    };
    for (const auto& c : cases) {
        const auto r = arg_bool(json{{"on", c.value}}, "autostart_set", "on");
        ASSERT_FALSE(r.has_value()) << c.value;
        EXPECT_EQ(r.error(), "invalid args `on` for command `autostart_set`: " + std::string(c.description));
    }
    // A missing key and a null are told apart: null is reported as a wrong type, absence as a
    // missing required key.
    EXPECT_EQ(arg_bool(json(), "autostart_set", "on").error(),
              "invalid args `on` for command `autostart_set`: command autostart_set missing required key on");
}

TEST(CommandArgs, PortIsAnIntegerFrom0To65535) {
    // The first entry names std::pair so that the list's type can be deduced. Parsed 9100 is
    // stored as unsigned and json(9100) as signed, and both must be accepted.
    for (const auto& [value, port] : {std::pair{json(0), 0}, {json(1), 1}, {json(9100), 9100}, {json(65535), 65535},
                                      {json::parse("9100"), 9100}, {json(-0), 0}}) {
        const auto r = arg_u16(json{{"port", value}}, "net_print", "port");
        ASSERT_TRUE(r.has_value()) << value;
        EXPECT_EQ(*r, port);
    }
    // Integers out of range are an invalid value, everything else an invalid type. The range has
    // to be checked before narrowing, or 65536 would wrap to 0, 70000 to 4464 and -1 to 65535, all
    // of them valid ports. A number written with a fraction is refused even when it is whole, as
    // in 9100.0.
    const MismatchCase cases[] = {
        {65536, "invalid value: integer `65536`, expected u16"},
        {70000, "invalid value: integer `70000`, expected u16"},
        {-1, "invalid value: integer `-1`, expected u16"},
        {json::parse("18446744073709551615"), "invalid value: integer `18446744073709551615`, expected u16"},
        {9100.5, "invalid type: floating point `9100.5`, expected u16"},
        {json::parse("9100.0"), "invalid type: floating point `9100.0`, expected u16"},
        {"9100", "invalid type: string \"9100\", expected u16"},
        {true, "invalid type: boolean `true`, expected u16"},
        {nullptr, "invalid type: null, expected u16"},
    };
    for (const auto& c : cases) {
        const auto r = arg_u16(json{{"port", c.value}}, "net_print", "port");
        ASSERT_FALSE(r.has_value()) << c.value;
        EXPECT_EQ(r.error(), "invalid args `port` for command `net_print`: " + std::string(c.description));
    }
}

}  // namespace
}  // namespace kelv::command_args_test
