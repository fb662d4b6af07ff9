/*
 * Maps look-alike spaces, dashes, quotes and apostrophes in 16-bit text to their ASCII forms in
 * place, one unit at a time. Every other unit passes through unchanged.
 */
#include "launcher/fold.h"

namespace Qo {

static char16_t FoldUnit(char16_t u) {
  if (u == 0x00A0) return u' ';
  // Selects the range 0x90..0x9F; units in it that are not listed stay as they are.
  if ((u & 0xFFF0) == 0x0090) {
    switch (u) {
      case 0x0091:
      case 0x0092:
        return u'\'';
      case 0x0093:
      case 0x0094:
        return u'"';
      case 0x0096:
      case 0x0097:
        return u'-';
      default:
        return u;
    }
  }
  // 0x3003 has this bit set too, so it still reaches the switch.
  if (!(u & 0x2000)) return u;  // rejects nearly every ordinary character
  switch (u) {
    case 0x2002:
    case 0x2003:
      return u' ';
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2043:
      return u'-';
    case 0x2018:
    case 0x2019:
    case 0x2032:
      return u'\'';
    case 0x201C:
    case 0x201D:
    case 0x2033:
    case 0x3003:
      return u'"';
    default:
      return u;
  }
}

void FoldPunctuation(char16_t* units, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) units[i] = FoldUnit(units[i]);
}

}  // namespace Qo
