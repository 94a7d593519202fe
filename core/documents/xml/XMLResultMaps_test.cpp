// The two maps between the XML library's results and the core library's
// codes, row by row as the XML library and the provider objects rely on.

#include "documents/xml/XMLResultMaps.h"

#include <gtest/gtest.h>

#include "ovsign.h"

namespace {

struct CodePair {
  DWORD dwXML;
  DWORD dwCore;
};

// Every XMLResult with the core code it comes back as.
const CodePair kToCore[] = {
    {0, 0},      {1, 33},     {2, 34},  {3, 65534}, {4, 33},  {5, 33},  {6, 6},   {7, 65534}, {8, 33},
    {9, 35},     {10, 51},    {11, 4},  {12, 5},    {13, 8},  {14, 13}, {15, 49}, {16, 50},   {17, 52},
    {18, 53},    {19, 54},    {20, 55}, {21, 65},   {22, 66}, {23, 67}, {24, 68}, {25, 81},   {26, 82},
    {27, 83},    {28, 84},    {29, 85}, {30, 65535}, {31, 7}, {32, 2},  {33, 65535}, {1000, 65535},
};

// Core codes with the XMLResult a provider object gives for them.
const CodePair kFromCore[] = {
    {0, 0},      {32, 2},     {11, 4},  {12, 5},  {6, 6},   {31, 7},  {13, 8},  {14, 13}, {5, 33},  {2, 34},
    {9, 35},     {15, 49},    {16, 50}, {10, 51}, {17, 52}, {18, 53}, {19, 54}, {20, 55}, {21, 65}, {22, 66},
    {23, 67},    {24, 68},    {25, 81}, {26, 82}, {27, 83}, {28, 84}, {29, 85}, {7, 65534},
    // Codes with no result of their own.
    {30, 1},     {30, 3},     {30, 9},  {30, 10}, {30, 11}, {30, 12}, {30, 17}, {30, 18}, {30, 19}, {30, 20},
    {30, 21},    {30, 22},    {30, 23}, {30, 24}, {30, 36}, {30, 37}, {30, 97}, {30, 65535},
};

TEST(XMLResultMaps, EveryXMLResultToItsCoreCode) {
  for (const CodePair& p : kToCore)
    EXPECT_EQ(XMLErrorToOV(p.dwXML), p.dwCore) << "XMLResult " << p.dwXML;
}

TEST(XMLResultMaps, EveryCoreCodeToItsXMLResult) {
  for (const CodePair& p : kFromCore)
    EXPECT_EQ(OVErrorToXML(p.dwCore), p.dwXML) << "core code " << p.dwCore;
}

// A core failure a provider object passes through ovdsig comes back out as
// itself whenever it has a result of its own.
TEST(XMLResultMaps, ACoreCodeWithAResultSurvivesTheRoundTrip) {
  for (const CodePair& p : kFromCore) {
    if (p.dwXML != XML_UNKNOWN) {
      EXPECT_EQ(XMLErrorToOV(OVErrorToXML(p.dwCore)), p.dwCore) << p.dwCore;
    }
  }
  EXPECT_EQ(XMLErrorToOV(OVErrorToXML(OV_ERROR_CERTIFICATE_REVOKED_CRL)), (DWORD)OV_ERROR_CERTIFICATE_REVOKED_CRL);
  EXPECT_EQ(XMLErrorToOV(OVErrorToXML(OV_ERROR_NOT_SUPPORTED)), (DWORD)OV_ERROR_NOT_SUPPORTED);
}

}  // namespace
