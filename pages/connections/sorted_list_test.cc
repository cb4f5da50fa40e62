// The sorted connection list gives exactly the order of inserting one entry
// after the other at its place (equal keys in order of arrival).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "messages/scripted_peer.h"
#include "pages/connections/connections_internal.h"
#include "pages/connections/connections_page.h"
#include "tests/support/test_root.h"

namespace {

struct Fake {
  uint32_t station;
  std::string name, login;
  uint32_t requests;
  uint64_t read, written;
  bool licensed;
};

std::string EntryXml(const Fake& f) {
  return "<connectionTag><stationNumberTag>" + std::to_string(f.station) +
         "</stationNumberTag><zepRequests>" + std::to_string(f.requests) +
         "</zepRequests><bytesRead>" + std::to_string(f.read) + "</bytesRead><bytesWritten>" +
         std::to_string(f.written) + "</bytesWritten><name>" + f.name + "</name><loginTime>" +
         f.login + "</loginTime><licensedState>" + (f.licensed ? "yes" : "no") +
         "</licensedState><encrypted>no</encrypted><mfa>no</mfa></connectionTag>";
}

ConnectionInfo_v1 Entry(const Fake& f) {
  ConnectionInfo_v1 e{};
  e.stationNumber = f.station;
  e.zepRequests = f.requests;
  e.bytesRead = f.read;
  e.bytesWritten = f.written;
  std::snprintf(e.name, sizeof e.name, "%s", f.name.c_str());
  std::snprintf(e.loginTime, sizeof e.loginTime, "%s", f.login.c_str());
  std::snprintf(e.licensedState, sizeof e.licensedState, "%s", f.licensed ? "yes" : "no");
  return e;
}

std::vector<uint32_t> Stations(ConnectionSortStruct* head) {
  std::vector<uint32_t> out;
  for (ConnectionSortStruct* n = head; n != nullptr; n = n->next)
    out.push_back(n->stationNumber);
  return out;
}

TEST(SortedConnectionList, SameOrderAsInsertionOneByOne) {
  zep::testing::ScopedRoot root;
  const std::string name = zep::names::Rooted(zep::names::kZepservSocket);
  ASSERT_EQ(OpenIPCServLib(name.c_str()), 0);

  // Few distinct keys, so that every order has many ties; a name with a
  // byte above 0x7F sorts after the ASCII ones.
  std::mt19937 random(7);
  const char* names[] = {"bob", "alice", "Zed", "\xC3\xA9mile", "bob2", ""};
  const char* months[] = {"2024-01-05 10:00:00", "2024-01-20 09:00:00", "2023-12-31 23:59:59",
                          "2024-02-01 00:00:00"};
  std::vector<Fake> fakes;
  for (uint32_t s = 0; s < 700; ++s) {
    fakes.push_back({s * 3 + 1, names[random() % 6], months[random() % 4],
                     static_cast<uint32_t>(random() % 5), random() % 3 * 1000, random() % 2 * 1000,
                     random() % 2 == 0});
  }
  // The daemon hands each page in station order, or (reversed) each page
  // backwards: the walk still goes on from the page's highest station, and
  // the list arrives out of order.
  bool reversed = false;
  zep::testing::ScriptedPeer peer(name, [&](const std::string& request) {
    const size_t at = request.find("<startIndex>");
    const uint32_t start =
        at == std::string::npos ? 0 : std::strtoul(request.c_str() + at + 12, nullptr, 10);
    std::string body = "<zepConsoleReply><listConnections>";
    std::vector<std::string> page;
    for (const Fake& f : fakes) {
      if (f.station >= start && page.size() < 16) page.push_back(EntryXml(f));
    }
    if (reversed) std::reverse(page.begin(), page.end());
    for (const std::string& entry : page)
      body += entry;
    return zep::testing::ScriptedPeer::Answer{0, body + "</listConnections></zepConsoleReply>"};
  });
  ASSERT_TRUE(peer.ok());

  for (int round = 0; round < 2 * (kSortByZepRequests + 2); ++round) {
    reversed = round % 2 == 1;
    const int sort = kSortNone + round / 2;
    // The order of arrival.
    std::vector<Fake> arrival = fakes;
    for (size_t at = 0; reversed && at < arrival.size(); at += 16)
      std::reverse(arrival.begin() + at, arrival.begin() + std::min(at + 16, arrival.size()));
    ConnectionSortStruct* inserted = nullptr;
    for (const Fake& f : arrival) {
      ConnectionInfo_v1 e = Entry(f);
      ASSERT_EQ(AddConnectionToSortedList(sort, &e, &inserted), 0);
    }
    ConnectionSortStruct* sorted = nullptr;
    ASSERT_EQ(GetSortedConnectionList(sort, &sorted), 0);
    EXPECT_EQ(Stations(sorted), Stations(inserted))
        << "sort type " << sort << (reversed ? " reversed" : "");
    EXPECT_EQ(Stations(sorted).size(), fakes.size());
    // The page's own compact list: the same nodes in the same order, field
    // by field.
    {
      zep::conn::SortedConnections list;
      ASSERT_EQ(list.Fill(sort), 0);
      EXPECT_EQ(list.size(), fakes.size());
      const ConnectionSortStruct* b = inserted;
      while (const ConnectionSortStruct* a = list.Next()) {
        ASSERT_NE(b, nullptr) << "sort type " << sort << (reversed ? " reversed" : "");
        EXPECT_EQ(a->stationNumber, b->stationNumber)
            << "sort type " << sort << (reversed ? " reversed" : "");
        EXPECT_EQ(a->zepRequests, b->zepRequests);
        EXPECT_EQ(a->activity, b->activity);
        EXPECT_STREQ(a->loginTime, b->loginTime);
        EXPECT_STREQ(a->userName, b->userName);
        EXPECT_STREQ(a->licensedState, b->licensedState);
        b = b->next;
      }
      EXPECT_EQ(b, nullptr) << "sort type " << sort << (reversed ? " reversed" : "");
    }
    FreeConnectionSortList(inserted);
    FreeConnectionSortList(sorted);
  }

  // Node fields: activity is the sum, texts are cut to their fields.
  Fake wide{5, std::string(600, 'n'), std::string(200, '2'), 9, 1ull << 40, 5, true};
  ConnectionInfo_v1 e = Entry(wide);
  ConnectionSortStruct* one = nullptr;
  ASSERT_EQ(AddConnectionToSortedList(kSortByName, &e, &one), 0);
  EXPECT_EQ(one->activity, (1ull << 40) + 5);
  EXPECT_EQ(std::string(one->userName), std::string(CONN_SORT_NAME_SIZE - 1, 'n'));
  EXPECT_EQ(std::string(one->loginTime).size(), CONN_SORT_LOGIN_TIME_SIZE - 1u);
  EXPECT_STREQ(one->licensedState, "yes");
  FreeConnectionSortList(one);
  CloseIPCServLib();
}

}  // namespace
