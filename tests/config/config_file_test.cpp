// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/config_file.h"

#include <gtest/gtest.h>

#include "config/xml_tree.h"
#include "config_fixture.h"

using namespace cfgtest;

namespace {

// The record that data/golden.xml holds.
config_file golden_record()
{
    // Starts from the defaults and sets just what differs. A field not mentioned here is expected
    // to be at its default in the golden file as well.
    config_file f;
    auto& g = f.settings;
    g.Nickname = "Corv & Bot";
    g.DisplayTimestamp = true;
    g.ActiveServer = "Home <main>";
    g.AutoConnectOnStart = true;
    g.AutoConnectOnKick = true;
    // Negative and largest values are used here and in the server's move fields to show that the
    // full signed 64-bit range is kept.
    g.AutoSubscriptions = -3;
    g.DisplayStatusUpdates = true;
    g.DisplayEvents = true;
    g.LogEvents = true;
    g.UseGlobalNickName = true;

    server_settings full;
    full.DisplayName = "Home <main>";
    full.Host = "::1";
    full.Tcpport = "10333";
    full.AccountName = "bot";
    // Quotes, tab, line feed and carriage return in one value. A raw carriage return would be
    // turned into a line feed by an XML parser, so it must be written as a character reference to
    // survive.
    full.AccountPassword = "\"p'w\"\t\n\r";
    // The spaces around the name belong to the value and must not be trimmed.
    full.NickName = " Corvanis ";
    full.UseGlobalNickName = true;
    full.AutoConnectOnStart = true;
    full.AutoConnectOnDisconnect = true;
    full.AutoSubscriptions = 3;
    full.AutoMoveFrom = -1;
    full.AutoMoveTo = INT64_MAX;
    full.DisplayExtendedConnInfo = true;
    full.DisplaySubscriptionUpdates = true;
    full.BeepOnCriticalEvents = true;
    full.LogEventsAccount = true;
    full.Debug = true;

    // Has the connection fields alone, to show the layout when the optional texts are empty. The
    // leading zero of the port must survive, which works because the port is kept as text.
    server_settings bare;
    bare.DisplayName = "Zürich";
    bare.Host = "127.0.0.1";
    bare.Tcpport = "010333";

    // Sets one of the two move fields and nothing else of that kind, so the golden file covers it
    // without its companion.
    server_settings moves;
    moves.DisplayName = "moves";
    moves.AutoMoveTo = 7;

    f.servers = {full, bare, moves};
    return f;
}

// Parses text that is expected to be valid. It uses EXPECT because ASSERT cannot be used in a
// function that returns a value; after a failure the caller gets the empty record and its own
// checks fail too.
config_file parsed(const std::string& xml)
{
    config_file f;
    std::string err;
    EXPECT_TRUE(config_parse(xml, f, err)) << err << "\n" << xml;
    return f;
}

} // namespace

// Checks both directions against a fixed file. A round trip alone would miss a change made alike
// to writer and reader, which would stop existing files from loading.
TEST(ConfigFile, GoldenLayoutByteForByteAndBack)
{
    const std::string golden = read_file(golden_path());
    // Stops here on an empty golden text, as the two comparisons below would add long output and
    // no information.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(config_format(golden_record()), golden);
    EXPECT_EQ(parsed(golden), golden_record());
}

TEST(ConfigFile, EmptyConfigurationLayout)
{
    // Shows what is written even when off: the timestamp and the default switches. The nickname,
    // active server, plain progress and a subscription value of 0 are left out. The empty list has
    // separate start and end tags, and no line break follows the last tag.
    EXPECT_EQ(config_format({}), "<config>\n"
                                 "  <displayEventTimestamp>false</displayEventTimestamp>\n"
                                 "  <defaults>\n"
                                 "    <autoConnectOnStart>false</autoConnectOnStart>\n"
                                 "    <autoConnectOnDisconnect>false</autoConnectOnDisconnect>\n"
                                 "    <autoConnectOnKick>false</autoConnectOnKick>\n"
                                 "    <displayExtendedConnInfo>false</displayExtendedConnInfo>\n"
                                 "    <displayStatusUpdates>false</displayStatusUpdates>\n"
                                 "    <displaySubscriptionUpdates>false</displaySubscriptionUpdates>\n"
                                 "    <displayServerEventsIfInactive>false</displayServerEventsIfInactive>\n"
                                 "    <beepOnCriticalServerEvents>false</beepOnCriticalServerEvents>\n"
                                 "    <logServerEvents>false</logServerEvents>\n"
                                 "    <logServerEventsPerUserAccount>false</logServerEventsPerUserAccount>\n"
                                 "    <useGlobalNickName>false</useGlobalNickName>\n"
                                 "    <useOnServerCreate>false</useOnServerCreate>\n"
                                 "  </defaults>\n"
                                 "  <servers></servers>\n"
                                 "</config>");
}

TEST(ConfigFile, TextSurvivesARoundTripExactly)
{
    // Each text breaks if it is written or read carelessly. Blank text must not be trimmed, a
    // carriage return must not become a line feed, "&amp;" must come back as those five
    // characters, and "]]>" may not stand raw in XML text.
    const std::string texts[] = {
        "  leading and trailing  ", "\t", "\r\n", "a\rb\nc\r\n", " ", "&amp; is not an entity here",
        "<tag attr=\"v\">", "]]>", "it's \"quoted\"", "Ünïcödé 名前 😀", "\x7f",
    };
    for (const auto& t : texts) {
        config_file f;
        f.settings.Nickname = t;
        f.settings.ActiveServer = t;
        server_settings s;
        // Puts the same text into six fields of the server, so an escape forgotten for one of them
        // fails the comparison of the whole record.
        s.DisplayName = s.Host = s.Tcpport = s.AccountName = s.AccountPassword = s.NickName = t;
        f.servers.push_back(s);
        EXPECT_EQ(parsed(config_format(f)), f) << t;
    }
}

TEST(ConfigFile, EncryptedServerSitsAfterItsPortAndRoundTrips)
{
    const std::string fp = "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:"
                           "CC:DD:EE:FF";
    config_file f;
    server_settings s;
    s.DisplayName = "Safe";
    s.Host = "tt.example.org";
    s.Tcpport = "10443";
    s.Encrypted = true;
    s.Fingerprint = fp;
    // Encryption without a fingerprint is a valid setting and must load again as such, with the
    // fingerprint empty.
    server_settings no_pin = s;
    no_pin.DisplayName = "No pin";
    no_pin.Fingerprint.clear();
    f.servers = {s, no_pin};
    const std::string xml = config_format(f);
    // The search text includes the indentation and both neighbours, so it fixes the place of the
    // two elements and not just their presence.
    EXPECT_NE(xml.find("      <port>10443</port>\n      <encrypted>true</encrypted>\n      <fingerprint>" + fp +
                       "</fingerprint>\n      <autoConnectOnStart>"),
              std::string::npos)
        << xml;
    EXPECT_EQ(parsed(xml), f);

    // Pasted in another spelling, it is kept in the one it is shown in.
    std::string loose = "0011223344556677" "8899aabbccddeeff" "0011223344556677" "8899AABBCCDDEEFF";
    config_file read = parsed(config_xml(server_xml("a", "b", "1", "<encrypted>1</encrypted><fingerprint>\n  " +
                                                                    loose + "\n</fingerprint>")));
    ASSERT_EQ(read.servers.size(), 1u);
    EXPECT_TRUE(read.servers[0].Encrypted);
    EXPECT_EQ(read.servers[0].Fingerprint, fp);
}

// The golden file lacks it, so it also shows an absent switch stays absent.
TEST(ConfigFile, PlainProgressIsWrittenOnlyWhenOnRightAfterTheTimestamps)
{
    config_file f;
    // Everything else stays at its default, so the neighbours in the search text are known and the
    // position can be checked exactly.
    f.settings.PlainProgress = true;
    const std::string xml = config_format(f);
    EXPECT_NE(xml.find("<displayEventTimestamp>false</displayEventTimestamp>\n  <plainProgress>true</plainProgress>\n"
                       "  <defaults>"),
              std::string::npos)
        << xml;
    EXPECT_EQ(parsed(xml), f);
    // Written off by hand: read as off, and left out on the next save.
    const config_file off = parsed("<config><plainProgress>false</plainProgress></config>");
    EXPECT_FALSE(off.settings.PlainProgress);
    // Looks for the bare name, which would find the element whatever value it had.
    EXPECT_EQ(config_format(off).find("plainProgress"), std::string::npos);
}

// The golden file has no channel to join: every file written before the setting existed loads
// and saves as it was.
TEST(ConfigFile, ChannelToJoinSitsAfterTheNicknameAndRoundTrips)
{
    config_file f;
    server_settings s;
    s.DisplayName = "Home";
    s.Host = "h";
    s.Tcpport = "1";
    s.NickName = "Corv";
    // The ampersand must be written as an entity, while the quote in the password becomes a
    // numeric reference, as the search text below spells out.
    s.JoinChannel = "/Lobby/Games & more/";
    s.JoinChannelPassword = "se\"cret";
    // A channel may need no password. The second server covers that and must come back with the
    // password empty.
    server_settings open = s;
    open.DisplayName = "Open";
    open.JoinChannelPassword.clear();
    f.servers = {s, open};
    const std::string xml = config_format(f);
    EXPECT_NE(xml.find("      <nickname>Corv</nickname>\n      <joinChannel>/Lobby/Games &amp; more/</joinChannel>\n"
                       "      <joinChannelPassword>se&#34;cret</joinChannelPassword>\n      <autoConnectOnStart>"),
              std::string::npos)
        << xml;
    // The channel is followed directly by the next switch here, so an empty password leaves no
    // element behind.
    EXPECT_NE(xml.find("<joinChannel>/Lobby/Games &amp; more/</joinChannel>\n      <autoConnectOnStart>"),
              std::string::npos)
        << xml;
    EXPECT_EQ(parsed(xml), f);
}

TEST(ConfigFile, TextXmlCannotHoldBecomesReplacementCharacters)
{
    // Written raw, any of these would make the next start fail to read the whole file.
    struct {
        // Bytes that are not valid UTF-8 are replaced one by one: the two bytes of the cut-off
        // character give two marks, and the surrogate's three give three. U+FFFE is encoded
        // correctly, so its three bytes count as one character and give one mark.
        std::string in, out;
    } cases[] = {
        {"a\x01z", "a\uFFFDz"},
        {std::string("nul\0", 4), "nul\uFFFD"},
        {"bad \xff\xfe utf-8", "bad \uFFFD\uFFFD utf-8"},
        {"cut \xe2\x82", "cut \uFFFD\uFFFD"},
        {"\xef\xbf\xbe", "\uFFFD"}, // U+FFFE, not an XML character
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"}, // a UTF-16 surrogate
    };
    for (const auto& c : cases) {
        config_file f;
        f.settings.Nickname = c.in;
        EXPECT_EQ(parsed(config_format(f)).settings.Nickname, c.out);
    }
}

// Booleans may be written in several spellings and have blanks around them, since files are also
// edited by hand.
TEST(ConfigFile, AcceptedValueForms)
{
    struct {
        const char* text;
        bool value;
    } bools[] = {
        {"1", true},  {"t", true},  {"T", true},     {"TRUE", true},  {"true", true},   {"True", true},
        {"0", false}, {"f", false}, {"F", false},    {"FALSE", false}, {"false", false}, {"False", false},
        {" \t\r\n true \n", true},  {"\nFalse\t", false},
    };
    for (const auto& b : bools) {
        // Start from the opposite value, so the element must have been read.
        std::string flip = b.value ? "false" : "true";
        // Of two elements with the same name the later one wins. For "1" the server first gets
        // false and then true, so a value that was skipped would leave the wrong result.
        auto f = parsed(config_xml(server_xml("s", "h", "1", "<debug>" + flip + "</debug><debug>" + b.text + "</debug>"),
                                   std::string("<displayEventTimestamp>") + b.text + "</displayEventTimestamp>"));
        EXPECT_EQ(f.settings.DisplayTimestamp, b.value) << b.text;
        EXPECT_EQ(f.servers.at(0).Debug, b.value) << b.text;
    }
    // Leading zeros do not mean octal: 007 is 7. The last two values are the ends of the 64-bit
    // range and must be accepted.
    struct {
        const char* text;
        std::int64_t value;
    } ints[] = {{"0", 0}, {"+5", 5}, {"-5", -5}, {"007", 7}, {"9223372036854775807", INT64_MAX},
                {"-9223372036854775808", INT64_MIN}};
    for (const auto& i : ints) {
        auto f = parsed(std::string("<config><defaults><automaticSubscriptions>") + i.text +
                        "</automaticSubscriptions></defaults></config>");
        EXPECT_EQ(f.settings.AutoSubscriptions, i.value) << i.text;
    }
}

TEST(ConfigFile, UnknownAndMisspelledElementsAttributesAndCommentsAreIgnored)
{
    // Element names are case-sensitive and count just in their proper place. The lower case
    // nickname in the root, the capital "Server" and the server outside the list must all be
    // passed over without an error.
    auto f = parsed("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!-- written by hand -->\n"
                    "<config version=\"9\"><?tool hint?>"
                    "<nickname>ignored: the root's element is NickName</nickname>"
                    "<NickName a=\"b\">Al<!-- c --><![CDATA[ <x> ]]>Bo</NickName>"
                    "<future><name>x</name><deeper><server/></deeper></future>"
                    "<server><name>outside servers</name></server>"
                    "<servers>"
                    "<Server><name>capital S</name></Server>"
                    "<server><Name>Capital</Name><name>real</name><port>1</port><Debug>true</Debug>"
                    "<automatic><Subscriptions>1</Subscriptions><moveTo>4</moveTo></automatic><moveFrom>5</moveFrom></server>"
                    "</servers><servers><server><name>second list</name></server></servers>"
                    "</config>");
    // The pieces of text around the comment and the CDATA section are joined, with the blanks
    // kept: "Al", " <x> " and "Bo".
    EXPECT_EQ(f.settings.Nickname, "Al <x> Bo");
    // Both server lists are read and add one server each. The two misplaced or misspelled ones are
    // not counted.
    ASSERT_EQ(f.servers.size(), 2u);
    EXPECT_EQ(f.servers[0].DisplayName, "real");
    // The element in the file is "Debug" with a capital, so it is ignored and the default stays.
    EXPECT_FALSE(f.servers[0].Debug);
    EXPECT_EQ(f.servers[0].AutoSubscriptions, 0);
    EXPECT_EQ(f.servers[0].AutoMoveTo, 4);
    EXPECT_EQ(f.servers[0].AutoMoveFrom, 0); // only inside "automatic"
    EXPECT_EQ(f.servers[1].DisplayName, "second list");
}

TEST(ConfigFile, EveryRejection)
{
    // Builds 200 nested elements, all closed properly, so that the depth limit of 64 is the one
    // reason left to refuse them.
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "<a>";
    for (int i = 0; i < 200; ++i)
        deep += "</a>";
    // Unlike booleans, whole numbers may have no blanks around them: " 5" is refused.
    // 9223372036854775808 is one above the largest value and must be an error, not be clamped.
    // Document types are refused outright, so entities are not expanded and the external file is
    // not read.
    struct {
        std::string xml;
        std::string err; // a part of the description
    } cases[] = {
        {"", "no element found"},
        {"   \n", "no element found"},
        {"<Config></Config>", "the root element is \"Config\", not \"config\""},
        {"<servers></servers>", "not \"config\""},
        {"<config><displayEventTimestamp>yes</displayEventTimestamp></config>",
         "element config/displayEventTimestamp at line 1: \"yes\" is not a boolean"},
        {"<config><displayEventTimestamp></displayEventTimestamp></config>", "empty value"},
        {"<config><defaults><logServerEvents/></defaults></config>", "config/defaults/logServerEvents at line 1: empty value"},
        {"<config><defaults><automaticSubscriptions></automaticSubscriptions></defaults></config>", "empty value"},
        {"<config><defaults><automaticSubscriptions> 5</automaticSubscriptions></defaults></config>", "not a whole number"},
        {"<config><defaults><automaticSubscriptions>5\n</automaticSubscriptions></defaults></config>", "not a whole number"},
        {"<config><defaults><automaticSubscriptions>0x10</automaticSubscriptions></defaults></config>", "not a whole number"},
        {"<config><defaults><automaticSubscriptions>1.0</automaticSubscriptions></defaults></config>", "not a whole number"},
        {"<config><defaults><automaticSubscriptions>9223372036854775808</automaticSubscriptions></defaults></config>",
         "not a whole number"},
        {"<config><defaults><automaticSubscriptions>--1</automaticSubscriptions></defaults></config>", "not a whole number"},
        {config_xml(server_xml("a", "b", "1", "<debug>on</debug>")), "config/servers/server/debug at line 1"},
        {config_xml(server_xml("a", "b", "1", "<automatic><moveTo>x</moveTo></automatic>")),
         "config/servers/server/automatic/moveTo"},
        {config_xml(server_xml("a", "b", "1", "<encrypted>yes</encrypted>")), "config/servers/server/encrypted"},
        {config_xml(server_xml("a", "b", "1", "<fingerprint>AB:CD</fingerprint>")),
         "config/servers/server/fingerprint at line 1: \"AB:CD\" is not a SHA-256 fingerprint"},
        {"<config></config>\n<config></config>", "junk after document element at line 2"},
        {"<config></config>trailing", "junk after document element"},
        {"<config><NickName>&nbsp;</NickName></config>", "undefined entity at line 1"},
        {"<config a=\"1\" a=\"2\"></config>", "duplicate attribute"},
        {"<config><NickName>x</nickname></config>", "mismatched tag"},
        {"<config>", "no element found"},
        {"<!DOCTYPE config [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
         "<config><NickName>&b;</NickName></config>",
         "document type declarations are not allowed at line 1"},
        {"<!DOCTYPE config SYSTEM \"file:///etc/passwd\"><config/>", "document type declarations are not allowed"},
        {"<config>" + deep + "</config>", "nested more than 64 levels deep"},
        {"<config><NickName>\xff\xfe</NickName></config>", "not well-formed (invalid token)"},
        {"<config><NickName>\x01</NickName></config>", "not well-formed"},
        {std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), "not well-formed"},
    };
    for (const auto& c : cases) {
        config_file f;
        // Gives the record a value beforehand, so the last check shows that a failed parse clears
        // it and does not just leave it alone.
        f.settings.Nickname = "stale";
        std::string err;
        EXPECT_FALSE(config_parse(c.xml, f, err)) << c.xml;
        // Looks for a part of the description, which lets a row check the reason without fixing
        // the whole wording.
        EXPECT_NE(err.find(c.err), std::string::npos) << "got: " << err << "\nfor: " << c.xml;
        EXPECT_EQ(f, config_file{}) << "a failed read leaves nothing half-filled";
    }
}

TEST(XmlTree, TextIsTheElementsOwnCharacterData)
{
    xml_node root;
    std::string err;
    // Mixes the root's own text with a child, an entity and a hexadecimal and a decimal reference,
    // both of which stand for A.
    ASSERT_TRUE(xml_parse("<r>\n  a<c>inner</c>b&amp;&#x41;&#65;<d/>\r\n</r>", root, err)) << err;
    EXPECT_EQ(root.name, "r");
    // The text before and after the child is joined, and "inner" stays with the child.
    EXPECT_EQ(root.text, "\n  ab&AA\n"); // CR LF arrives as LF, as XML requires
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].text, "inner");
    EXPECT_EQ(root.children[1].line, 2u);
}
