/*
 * Feeds short JSON texts through parse_dizoz_document and compares what the organization, server,
 * site and user readers make of them. The resource readers take one item, built by item() from the
 * parsed value and its record of repeated keys, and answer with no value when the item is
 * unusable. The current-user reader takes the parsed document itself and answers with an error
 * that names the reason. The tests pin down where a reader is lenient, where it falls back to
 * another value and where it refuses the input.
 */
#include "dizoz/resources.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

// The repeated keys have to travel with the value: some readers refuse an item because a key was
// listed twice, which these tests check below.
DizozItem item(std::string_view text) {
  auto document = parse_dizoz_document(text).value();
  return {std::move(document.value), std::move(document.duplicates)};
}

// The server texts name no organization, so the slug and name expected on a server can come only
// from this argument.
const DizozOrganization kNorth{"north", "North"};

TEST(ReadOrgResource, NeedsAUsableSlugAndDefaultsTheName) {
  // A missing name falls back to the slug, but an empty name stays empty and the number 7 becomes
  // the text "7". An empty slug, "." and ".." are refused. A key repeated at the top level or
  // inside the attributes refuses the item, while one repeated inside the relationships does not
  // matter here.
  const std::vector<std::pair<std::string, std::optional<DizozOrganization>>> cases = {
      {R"({"id":1,"attributes":{"slug":"north","name":"North"}})", DizozOrganization{"north", "North"}},
      {R"({"attributes":{"slug":"north"}})", DizozOrganization{"north", "north"}},
      {R"({"attributes":{"slug":"north","name":""}})", DizozOrganization{"north", ""}},
      {R"({"attributes":{"slug":"north","name":7}})", DizozOrganization{"north", "7"}},
      {R"({"attributes":{"slug":""}})", std::nullopt},
      {R"({"attributes":{"name":"x"}})", std::nullopt},
      {R"({"attributes":{"slug":"."}})", std::nullopt},
      {R"({"attributes":{"slug":".."}})", std::nullopt},
      {R"({"attributes":null})", std::nullopt},
      {R"({"attributes":"north"})", std::nullopt},
      {R"({"attributes":[]})", std::nullopt},
      {R"({"attributes":{"slug":"a","slug":"b"}})", std::nullopt},
      {R"({"id":1,"id":2,"attributes":{"slug":"a"}})", std::nullopt},
      {R"({"attributes":{"slug":"a"},"relationships":{"x":1,"x":2}})", DizozOrganization{"a", "a"}},
      {R"(7)", std::nullopt},
      {R"("north")", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_org_resource(item(text)), expected) << text;
}

TEST(ReadServerResource, IdNameAndAttributes) {
  // An empty `id` means that no server is expected, and `name` is then not compared.
  struct Case {
    std::string text;
    std::optional<std::int64_t> id;
    std::string name;
  };
  // The id in the attributes wins over the outer one, so 12 is read and not 99. Blanks around a
  // text id are accepted in the attributes but refused in the outer id. Without a usable name the
  // server is called "server-" plus its id, which gives "server--5" for -5. Absent attributes are
  // fine, but null attributes refuse the item.
  const std::vector<Case> cases = {
      {R"({"id":"99","attributes":{"id":12,"name":"web"}})", 12, "web"},
      {R"({"id":"0042","attributes":{"name":"web"}})", 42, "web"},
      {R"({"id":" 42","attributes":{"name":"web"}})", std::nullopt, ""},
      {R"({"attributes":{"id":" 42 ","name":"web"}})", 42, "web"},
      {R"({"id":7,"attributes":{}})", 7, "server-7"},
      {R"({"id":"7","attributes":{"name":""}})", 7, "server-7"},
      {R"({"attributes":{"id":-5}})", -5, "server--5"},
      {R"({"id":"x","attributes":{"id":"y"}})", std::nullopt, ""},
      {R"({"id":7})", 7, "server-7"},
      {R"({"id":7,"attributes":null})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto server = read_server_resource(item(c.text), kNorth);
    // Stops the test on a mismatch, so past the next line both optionals hold a value and can be
    // dereferenced.
    ASSERT_EQ(server.has_value(), c.id.has_value()) << c.text;
    if (!server) continue;
    EXPECT_EQ(server->dizoz_server_id, *c.id) << c.text;
    EXPECT_EQ(server->name, c.name) << c.text;
    EXPECT_EQ(server->organization_slug, "north");
    EXPECT_EQ(server->organization_name, "North");
    EXPECT_TRUE(server->sites.empty());
  }
}

TEST(ReadServerResource, LenientAttributeValues) {
  // An odd attribute value must not cost the whole server: it is either converted or leaves just
  // its own field unset.
  const auto server = read_server_resource(item(R"({"id":"3","attributes":{
      "ssh_port":"22","is_ready":"YES","revoked":0,"ip_address":"","private_ip_address":"10.0.0.3",
      "provider":"","region":"fra1","size":2,"type":"app","ubuntu_version":"22.04","php_version":null,
      "database_type":["mysql"],"connection_status":"connected","created_at":"2024-01-01 10:00:00"}})"),
                                           kNorth);
  ASSERT_TRUE(server);
  EXPECT_EQ(server->ssh_port, 22);
  EXPECT_EQ(server->is_ready, true);
  EXPECT_EQ(server->revoked, false);
  // An empty address counts as no address, unlike the empty provider below, which is kept as an
  // empty text.
  EXPECT_EQ(server->ip_address, std::nullopt);
  EXPECT_EQ(server->private_ip_address, "10.0.0.3");
  EXPECT_EQ(server->provider, "");
  EXPECT_EQ(server->region, "fra1");
  // A number given for a text field is kept as its text, whereas the list given for
  // `database_type` leaves that field unset.
  EXPECT_EQ(server->size, "2");
  EXPECT_EQ(server->server_type, "app");
  EXPECT_EQ(server->ubuntu_version, "22.04");
  EXPECT_EQ(server->php_version, std::nullopt);
  EXPECT_EQ(server->database_type, std::nullopt);
  EXPECT_EQ(server->connection_status, "connected");
  EXPECT_EQ(server->created_at, "2024-01-01 10:00:00");

  // The values are pieces of JSON, so a text brings its own quotes. There is no check against the
  // highest port number, 65535: 70000 is read as it stands. A whole number written as 22.0 is not
  // accepted.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> ports = {
      {"\"22\"", 22}, {"22.0", std::nullopt}, {"70000", 70000}, {"\"abc\"", std::nullopt}};
  for (const auto& [value, expected] : ports) {
    const auto read = read_server_resource(item(R"({"id":1,"attributes":{"ssh_port":)" + value + "}}"), kNorth);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ssh_port, expected) << value;
  }
  // The word "YES" is read as true, but "y" and a word with a leading blank leave the field unset.
  // Among numbers, 2 is true and 0 is false, while the fraction 1.5 is neither.
  const std::vector<std::pair<std::string, std::optional<bool>>> ready = {
      {"\"YES\"", true}, {"\"y\"", std::nullopt}, {"\" true\"", std::nullopt}, {"2", true},
      {"0", false},      {"1.5", std::nullopt},   {"null", std::nullopt}};
  for (const auto& [value, expected] : ready) {
    const auto read = read_server_resource(item(R"({"id":1,"attributes":{"is_ready":)" + value + "}}"), kNorth);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->is_ready, expected) << value;
  }
}

TEST(ReadServerResource, TagsFromTheRelationships) {
  // An entry's id is turned into text whatever its JSON type: 7 gives "7", null gives "null" and
  // an object gives its JSON text. Entries without an id, such as "bare" and the one with just a
  // type, are skipped. Where `data` is a single object instead of a list, there are no tags.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {R"({"id":1,"relationships":{"tags":{"data":[{"id":7},{"id":"x"},"bare",{"type":"tags"},{"id":null}]}}})",
       {"7", "x", "null"}},
      {R"({"id":1,"relationships":{"tags":{"data":{"id":7}}}})", {}},
      {R"({"id":1})", {}},
      {R"({"id":1,"relationships":null})", {}},
      {R"({"id":1,"relationships":{"tags":{"data":[{"id":{"a":1}}]}}})", {R"({"a":1})"}},
  };
  for (const auto& [text, expected] : cases) {
    const auto server = read_server_resource(item(text), kNorth);
    ASSERT_TRUE(server) << text;
    EXPECT_EQ(server->tags, expected) << text;
  }
}

TEST(ReadSiteResource, ServerIdNameAliasesAndStatus) {
  // The id is pasted in as raw JSON, so a case chooses between a number and a text by its quotes.
  const auto site_with_server = [](std::string id) {
    return R"({"attributes":{"name":"shop"},"relationships":{"server":{"data":{"id":)" + id + "}}}}";
  };
  // A plus sign is accepted, but a leading blank is not, unlike the id in a server's attributes. A
  // site whose server id cannot be read is refused as a whole.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> ids = {{"\"17\"", 17},
                                                                                {"17", 17},
                                                                                {"\"+17\"", 17},
                                                                                {"\" 17\"", std::nullopt},
                                                                                {"\"17a\"", std::nullopt},
                                                                                {"17.5", std::nullopt},
                                                                                {"null", std::nullopt},
                                                                                {"[17]", std::nullopt}};
  for (const auto& [id, expected] : ids) {
    const auto site = read_site_resource(item(site_with_server(id)));
    EXPECT_EQ(site ? std::optional(site->dizoz_server_id) : std::nullopt, expected) << id;
  }
  EXPECT_FALSE(read_site_resource(item(R"({"attributes":{"name":"shop"}})")));
  // The server id is usable here, so the missing name is what refuses the site. An empty name is
  // accepted, as the next case shows.
  EXPECT_FALSE(read_site_resource(item(R"({"relationships":{"server":{"data":{"id":1}}},"attributes":{}})")));

  std::string sixty = "[";
  // Builds a list from "a0" to "a59", with a comma before each entry except the first.
  for (int i = 0; i < 60; ++i) sixty += (i ? ",\"a" : "\"a") + std::to_string(i) + "\"";
  sixty += "]";
  const auto many = read_site_resource(item(R"({"relationships":{"server":{"data":{"id":1}}},
      "attributes":{"name":"","aliases":)" + sixty +
                                            "}}"));
  ASSERT_TRUE(many);
  EXPECT_EQ(many->name, "");
  // The list is cut to its first 50 entries rather than refused, so the last alias kept is "a49".
  ASSERT_EQ(many->aliases.size(), 50u);
  EXPECT_EQ(many->aliases.back(), "a49");
  EXPECT_EQ(many->status, std::nullopt);

  const auto mixed = read_site_resource(item(R"({"relationships":{"server":{"data":{"id":1}}},
      "attributes":{"name":"x","status":"installed","aliases":["a",1,null,"b"]}})"));
  ASSERT_TRUE(mixed);
  // The number and the null are dropped one by one, and the texts around them keep their order.
  EXPECT_EQ(mixed->aliases, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(mixed->status, "installed");
  const auto single = read_site_resource(item(R"({"relationships":{"server":{"data":{"id":1}}},
      "attributes":{"name":"x","aliases":"a"}})"));
  ASSERT_TRUE(single);
  // A bare text is not taken as a list of one alias.
  EXPECT_TRUE(single->aliases.empty());
}

TEST(ReadCurrentUser, TheUserOrTheReasonItIsMissing) {
  // The second argument is the token, passed in so that the reader can keep it out of its error
  // texts. The last check below depends on it.
  const auto read = [](std::string_view text) {
    return read_current_user(parse_dizoz_document(text).value(), "tok-secret");
  };
  // The user id is kept as text whatever its JSON type, so 42 becomes "42" and, in the next check,
  // true becomes "true". An absent email is unset, but an empty one stays empty.
  EXPECT_EQ(read(R"({"data":{"id":42,"attributes":{"name":"Ann"}}})"), (DizozUser{"42", "Ann", std::nullopt}));
  EXPECT_EQ(read(R"({"data":{"id":true,"attributes":{"email":""}}})"), (DizozUser{"true", std::nullopt, ""}));
  EXPECT_EQ(read(R"({"data":{"attributes":{}}})"), dizoz_fail(DizozError::unexpected("user id missing")));
  EXPECT_EQ(read(R"({"data":null})"), dizoz_fail(DizozError::unexpected("user")));
  EXPECT_EQ(read(R"({"data":"42"})"), dizoz_fail(DizozError::unexpected("user")));
  // A key repeated inside `data` gives the same general error as a value that is not an object. A
  // repeated `data` key has its own message, checked below.
  EXPECT_EQ(read(R"({"data":{"id":1,"id":2}})"), dizoz_fail(DizozError::unexpected("user")));
  EXPECT_EQ(read(R"({"meta":{}})"), dizoz_fail(DizozError::unexpected("missing field `data`")));
  EXPECT_EQ(read(R"({"data":{"id":1},"data":{"id":2}})"), dizoz_fail(DizozError::unexpected("duplicate field `data`")));
  // The whole document is the token itself, and the error would quote it, so the message must
  // carry the placeholder instead.
  EXPECT_EQ(read(R"("tok-secret")"),
            dizoz_fail(DizozError::unexpected("invalid type: string \"[REDACTED]\", expected struct Single")));
}

}  // namespace
}  // namespace corvane
