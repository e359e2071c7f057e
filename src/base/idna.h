// Domain names as URL hosts: the URL Standard's domain parser, UTS #46 processing through libidn2.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// The ASCII form of a domain (UTF-8, already percent-decoded), or nothing when it is refused.
//
// An ASCII domain none of whose labels begins with "xn--" (in any case) is only lowercased, as the URL
// Standard asks for web compatibility; one with such a label must hold valid A-labels. Any other
// domain goes through UTS #46 ToASCII with
// nontransitional processing, CheckBidi and CheckJoiners on, CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off. The result is refused when it is empty or holds a forbidden domain code point.
//
// libidn2 provides the mapping, normalisation and label rules; where it is stricter than those
// settings this function works around it:
// - hyphens at the start, the end or the third and fourth places of a non-ASCII label are accepted;
// - ASCII labels of any length, and labels with ASCII symbols, are accepted;
// - empty labels are kept.
// What remains stricter than UTS #46: symbols and emoji that IDNA2008 disallows are refused, a
// non-ASCII label whose A-label would be longer than 63 characters is refused, and the IDNA2008
// context rules for a few punctuation marks and digits apply.
//
// A domain with a right-to-left label is held to the bidi rules in every label: libidn2 checks the
// right-to-left labels (the rule against mixing European and Arabic digits is added here), and every
// other label must begin with a letter and end with a letter or digit.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace base
