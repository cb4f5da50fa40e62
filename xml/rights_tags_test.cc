// Tests of the rights bits as XML elements.
#include "xml/rights_tags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Rights, ElementsInFixedOrderAndBack) {
  char out[256];
  std::memset(out, 'x', sizeof out);
  int length = -1;
  EXPECT_EQ(XML_AddRightsTags(0x0103, out, &length), 0);
  EXPECT_EQ(length, 28);
  EXPECT_STREQ(out, "<supervisor/><read/><write/>");  // terminated after the elements

  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(XML_AddRightsTags(0, out, &length), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(out[0], 'x');  // nothing written, not even a terminator

  EXPECT_EQ(XML_AddRightsTags(0x83FB, out, &length), 0);
  std::string all(out, length);
  EXPECT_EQ(all,
            "<supervisor/><read/><write/><create/><erase/><modify/><fileScan/>"
            "<accessControl/><salvage/><secure/>");

  unsigned long rights = 0xFFFF;
  EXPECT_EQ(XML_ConvertRightsTags(all.data(), all.data() + all.size(), &rights), 0);
  EXPECT_EQ(rights, 0x83FBu);

  std::string some = "<rights><erase/><x/><readOnly/><write /></rights>";
  EXPECT_EQ(XML_ConvertRightsTags(some.data(), some.data() + some.size(), &rights), 0);
  EXPECT_EQ(rights, 0x0012u);  // readOnly is not read
}

}  // namespace
