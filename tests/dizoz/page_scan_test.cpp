/*
 * Holds the page scan to the whole reading of the same text. The reference comes from
 * read_page_items, whose items go one by one through the resource readers. Where the scan takes a
 * page, its records, dropped count and continuation must equal that reference. Where it declines,
 * it gives no result and no reason. Declining does not mean the page is bad, since some declined
 * pages, such as one with a fractional number, are still readable as a whole.
 */
#include "dizoz/page_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dizoz/resources.h"

namespace corvane {
namespace {

const DizozOrganization kNorth{"north", "North"};

std::string describe(const PageNext& next) {
  std::string text;
  if (next.links) text += "links:" + next.links->next.value_or("<none>") + " ";
  if (next.meta) text += "meta:" + next.meta->next_cursor.value_or("<none>");
  return text;
}

// What a whole reading yields. Each item ends up either in records or in the dropped count, so the
// two together add up to the number of items on the page.
template <typename Record>
struct FullReading {
  std::vector<Record> records;
  std::size_t dropped = 0;
  std::string next;
};

// The page as the document reader and the item readers see it; none when it fails.
template <typename Record, typename Read>
std::optional<FullReading<Record>> read_whole(std::string_view text, Read read) {
  FullReading<Record> reading;
  // The callback appends to the reading, so it works however many batches the items arrive in. It
  // may already have stored records when a later fault makes the page fail.
  const auto next = read_page_items(text, [&](std::vector<DizozItem>&& items) {
    for (const DizozItem& item : items) {
      // An item that gives no record is counted and the page goes on; only a fault of the page
      // itself makes the reading fail.
      if (auto record = read(item)) {
        reading.records.push_back(std::move(*record));
      } else {
        ++reading.dropped;
      }
    }
  });
  // Whatever was gathered before the fault is thrown away, so a failed page never looks like a
  // short one.
  if (!next) return std::nullopt;
  reading.next = describe(*next);
  return reading;
}

// The server reader needs the organization as well as the item, so it is bound here. The scan gets
// the same kNorth, otherwise the records could not be equal.
std::optional<FullReading<DizozServer>> read_servers_whole(std::string_view text) {
  return read_whole<DizozServer>(text, [](const DizozItem& item) { return read_server_resource(item, kNorth); });
}

std::optional<FullReading<DizozSite>> read_sites_whole(std::string_view text) {
  return read_whole<DizozSite>(text, [](const DizozItem& item) { return read_site_resource(item); });
}

// Pages of the usual kinds and their odd but valid corners: the scan must take each and give
// exactly what the whole reading gives.
TEST(ScanServerPage, GivesWhatTheWholeReadingGives) {
  // A page belongs here only if both readings take it. Integers up to 18446744073709551615 are
  // within the scan's reach even where they are too wide for an id, so {"id":9223372036854775808}
  // is scanned and then judged as an id. Fractions, exponents and escaped keys belong in the table
  // of declined pages further down.
  const std::vector<std::string> pages = {
      R"({"data":[]})",
      R"( {"data":[{"id":"12","type":"servers","attributes":{"id":12,"name":"web","ip_address":"203.0.113.4",
          "private_ip_address":"10.0.0.4","provider":"ocean2","region":"fra1","size":"s-1","type":"app",
          "ubuntu_version":"22.04","php_version":"php83","database_type":"mysql8","ssh_port":22,"is_ready":true,
          "revoked":false,"connection_status":"connected","created_at":"2024-03-01 10:20:30"},
          "relationships":{"tags":{"data":[{"type":"tags","id":"7"},{"id":9},{"id":true},{"id":null},{"x":1},3]}}}],
          "links":{"next":"https:\/\/dizoz.com\/api\/orgs\/north\/servers?page=2"},"meta":{"next_cursor":null}} )",
      // ids as texts, numbers, signs, too wide; names empty or missing
      R"({"data":[{"id":"0042","attributes":{"name":"web"}},{"id":" 42","attributes":{"name":"x"}},
          {"attributes":{"id":" 42 ","name":"web"}},{"id":7,"attributes":{}},{"attributes":{"id":-5}},
          {"id":"x","attributes":{"id":"y"}},{"id":7},{"id":7,"attributes":null},{"id":7,"attributes":[1]},
          {"attributes":{"id":9223372036854775807}},{"attributes":{"id":9223372036854775808}},
          {"attributes":{"id":-9223372036854775808}},{"attributes":{"id":"-0"}},{"attributes":{"id":-0}},
          {"id":true,"attributes":{"id":false}},{"id":"3","attributes":{"id":null,"name":""}}]})",
      // lenient texts, ports and flags
      R"({"data":[{"id":1,"attributes":{"ssh_port":"2222","is_ready":"YES","revoked":0,"name":15,"region":true,
          "size":null,"provider":{"a":1},"php_version":[1,2],"ip_address":"","private_ip_address":7}},
          {"id":2,"attributes":{"ssh_port":" 22 ","is_ready":"no","revoked":2,"created_at":-1}},
          {"id":3,"attributes":{"ssh_port":18446744073709551615,"is_ready":"maybe","revoked":"1"}},
          {"id":4,"attributes":{"ssh_port":true,"is_ready":1,"revoked":18446744073709551615}}]})",
      // escapes and other scripts in values
      R"({"data":[{"id":5,"attributes":{"name":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t","region":"Zürich",
          "type":"\u0000"}}]})",
      // items that give no record, and members nobody reads, nested deep
      R"({"data":[null,7,"x",[],{"attributes":{"name":"no id"}},{"id":8,"extra":{"a":[{"b":{"c":[[[]]]}}]}}],
          "included":[{"id":1}],"jsonapi":{"version":"1.0"}})",
      // relationships of other shapes
      R"({"data":[{"id":1,"relationships":null},{"id":2,"relationships":{"tags":[{"id":1}]}},
          {"id":3,"relationships":{"tags":{"data":{"id":1}}}},{"id":4,"relationships":{"tags":{"data":null}}}]})",
      // where the list goes on
      R"({"data":[],"links":null,"meta":null})",
      R"({"data":[],"links":{},"meta":{}})",
      R"({"data":[],"links":{"next":7,"prev":"x"},"meta":{"next_cursor":true,"total":3}})",
      R"({"data":[],"links":{"next":{"href":"x"}},"meta":{"next_cursor":["c"]}})",
      R"({"meta":{"next_cursor":"c2"},"links":{"next":""},"data":[]})",
  };
  for (const std::string& text : pages) {
    // The expected values come from the whole reading, not from constants. A change to an item
    // reader therefore moves them, and the scan has to be changed along with it. The assertion
    // keeps a page that neither side can read from passing as agreement.
    const auto whole = read_servers_whole(text);
    ASSERT_TRUE(whole) << text;
    const auto scanned = scan_server_page(text, kNorth);
    // A declined page fails the test here even though a caller could still read it whole, because
    // these are pages the scan is meant to handle.
    ASSERT_TRUE(scanned) << "the scan declined " << text;
    EXPECT_EQ(scanned->records, whole->records) << text;
    EXPECT_EQ(scanned->dropped, whole->dropped) << text;
    EXPECT_EQ(describe(scanned->next), whole->next) << text;
  }
}

TEST(ScanSitePage, GivesWhatTheWholeReadingGives) {
  // Builds sixty quoted names joined by commas, "0.example.com","1.example.com" and so on, with no
  // comma before the first so that the array stays valid JSON.
  std::string many_aliases;
  for (int i = 0; i < 60; ++i) many_aliases += (i ? ",\"" : "\"") + std::to_string(i) + ".example.com\"";
  const std::vector<std::string> pages = {
      R"({"data":[{"id":"1","attributes":{"name":"shop.example.com","status":"installed",
          "aliases":["www.shop.example.com",7,null,"m.shop.example.com"]},
          "relationships":{"server":{"data":{"type":"servers","id":"12"}}}}]})",
      R"({"data":[{"attributes":{"name":"a"},"relationships":{"server":{"data":{"id":12}}}},
          {"attributes":{"name":"b"},"relationships":{"server":{"data":{"id":" 12"}}}},
          {"attributes":{"name":"c"},"relationships":{"server":{"data":{"id":true}}}},
          {"attributes":{"name":"d"},"relationships":{"server":{"data":[{"id":1}]}}},
          {"attributes":{"name":"e"},"relationships":{"server":null}},
          {"attributes":{"name":7,"status":false,"aliases":"x"},"relationships":{"server":{"data":{"id":-3}}}},
          {"relationships":{"server":{"data":{"id":1}}}},
          {"attributes":null,"relationships":{"server":{"data":{"id":1}}}},
          {"attributes":{},"relationships":{"server":{"data":{"id":1}}}},
          {"attributes":{"name":"f"},"relationships":{"server":{"data":{"id":18446744073709551615}}}}]})",
      R"({"data":[{"attributes":{"name":"many","aliases":[)" + many_aliases +
          R"(]},"relationships":{"server":{"data":{"id":1}}}}]})",
  };
  for (const std::string& text : pages) {
    const auto whole = read_sites_whole(text);
    ASSERT_TRUE(whole) << text;
    const auto scanned = scan_site_page(text);
    ASSERT_TRUE(scanned) << "the scan declined " << text;
    EXPECT_EQ(scanned->records, whole->records) << text;
    EXPECT_EQ(scanned->dropped, whole->dropped) << text;
    EXPECT_EQ(describe(scanned->next), whole->next) << text;
  }
  // Equality alone would also hold if neither side had a limit, so the limit is pinned here: of 60
  // aliases 50 are kept. The index relies on the page with many aliases staying third in the
  // table.
  EXPECT_EQ(scan_site_page(pages[2])->records.at(0).aliases.size(), 50U);
}

// What the scan leaves to the whole reading: faults it must not describe itself, repeated keys
// whose reading depends on where they are, and numbers it does not keep.
TEST(ScanServerPage, DeclinesWhereOnlyTheWholeReadingCanTell) {
  // The number cases sit one step outside 64 bits: 18446744073709551616 is one above the unsigned
  // maximum and -9223372036854775809 one below the signed minimum. The text with a length of 12 is
  // the 11 characters of a valid page plus a zero byte; without the explicit length the zero would
  // be lost and the page would be accepted. The runs of 70 brackets test nesting depth, once as
  // the whole text and once inside a member that the scan has no use for.
  const std::vector<std::string> pages = {
      R"({"data":[{"id":1,"id":2}]})",
      R"({"data":[{"id":1,"attributes":{"name":"a","name":"b"}}]})",
      R"({"data":[{"id":1,"relationships":{"tags":{"data":[{"id":1,"id":2}]}}}]})",
      R"({"data":[],"data":[]})",
      R"({"data":[],"links":{"next":"a","next":"b"}})",
      R"({"data":[{"id":1,"attributes":{"name":1.5}}]})",
      R"({"data":[{"id":1,"attributes":{"ssh_port":2e1}}]})",
      R"({"data":[{"id":1,"attributes":{"id":18446744073709551616}}]})",
      R"({"data":[{"id":1,"attributes":{"id":-9223372036854775809}}]})",
      R"({"data":[{"id":1,"relationships":{"tags":{"data":[{"id":{"a":1}}]}}}]})",
      R"({"data":[{"id":1,"na\u006de":"x"}]})",
      R"({"data":[{"id":1,}]})",
      R"({"data":[{"id":1}],})",
      R"({"data":[{"id":01}]})",
      R"({"data":[{"id":"\ud800"}]})",
      R"({"data":[{"id":"\x"}]})",
      "{\"data\":[{\"id\":\"a\tb\"}]}",
      "{\"data\":[{\"id\":\"\xff\"}]}",
      std::string("{\"data\":[]}\0", 12),
      R"({"data":[]} {})",
      R"({"data":[])",
      R"({"data":{}})",
      R"({"data":null})",
      R"({"data":[],"links":"x"})",
      R"({"data":[],"meta":[]})",
      R"({"meta":{"next_cursor":"c2"}})",
      R"({"message":"Down for maintenance"})",
      R"({})",
      R"([])",
      R"("page")",
      "",
      std::string(70, '[') + std::string(70, ']'),
      R"({"data":[{"id":1,"x":)" + std::string(70, '[') + std::string(70, ']') + "}]}",
  };
  for (const std::string& text : pages) EXPECT_FALSE(scan_server_page(text, kNorth)) << text;
}

}  // namespace
}  // namespace corvane
