/*
 * Writes an amount in Serbian words. SLOVIMA takes the amount's trimmed text and splits it at the
 * point. It pads the digits of the whole part into groups of three and hands each group, with its
 * scale, to groupWords. groupWords builds the hundreds, tens and units words and adds the scale
 * word in the form the group's last digits call for. The currency follows: the given foreign name,
 * or "dinar" or "dinara" chosen by the last digits, then the first two decimals as cents over 100.
 */
#include "base/words.h"

#include "base/letters.h"
#include "base/numbers.h"

namespace veldra {

namespace {

// Indexed by the units digit when the tens digit is 1, so entry 0 is ten itself.
const char *const kTeens[] = {"DESET",    "JEDANAEST", "DVANAEST",   "TRINAEST",  "#ETRNAEST",
                              "PETNAEST", "$ESNAEST",  "SEDAMNAEST", "OSAMNAEST", "DEVETNAEST"};
// Entries 0 and 1 stay empty because a tens digit of 1 is written from kTeens instead.
const char *const kTens[] = {"",        "",         "DVADESET",   "TRIDESET",  "#ETRDESET",
                             "PEDESET", "$EZDESET", "SEDAMDESET", "OSAMDESET", "DEVEDESET"};
const char *const kHundreds[] = {"",       "STO",   "DVESTO",   "TRISTO",  "#ETRISTO",
                                 "PETSTO", "$ESTO", "SEDAMSTO", "OSAMSTO", "DEVETSTO"};
// Units 1 and 2 stay empty here because groupWords writes them in a gendered form.
const char *const kUnits[] = {"", "", "", "TRI", "#ETIRI", "PET", "$EST", "SEDAM", "OSAM", "DEVET"};

// Words are written with "#" for Č and "$" for Š, which take the letter mode's form here.
std::string letters(const char *w) {
    std::string out;
    for (const char *p = w; *p; ++p) {
        if (*p == '#')
            out += U_C();
        else if (*p == '$')
            out += U_S();
        else
            out += *p;
    }
    return out;
}

// scale: 0 units, 1 thousands, 2 millions, 3 milliards.
std::string groupWords(int group, int scale) {
    // group must be 0 to 999; for 234 this gives h 2, t 3 and u 4.
    int h = group / 100, t = group / 10 % 10, u = group % 10;
    // Scales 1 and 3 take JEDNA and DVE; units and millions take JEDAN and DVA.
    bool feminine = scale == 1 || scale == 3;
    std::string w = letters(kHundreds[h]);
    if (t == 1) {
        w += letters(kTeens[u]);
    } else {
        w += letters(kTens[t]);
        if (u == 1)
            w += feminine ? "JEDNA" : "JEDAN";
        else if (u == 2)
            w += feminine ? "DVE" : "DVA";
        else
            w += letters(kUnits[u]);
    }
    // A zero group gets no scale word, so the zero thousands group of 1000000 adds no "HILJADA".
    if (w.empty() || scale == 0)
        return w;
    // Form 1 is a final 1 outside the teens, form 2 is a final 2 to 4 outside the teens, and form
    // 3 is everything else. For example, 21 thousands gives HILJADA, 3 thousands gives HILJADE and
    // 12 thousands gives HILJADA.
    int form = (t != 1 && u == 1) ? 1 : (t != 1 && u >= 2 && u <= 4) ? 2 : 3;
    static const char *const kScale[4][3] = {{"", "", ""},
                                             {"HILJADA", "HILJADE", "HILJADA"},
                                             {"MILION", "MILIONA", "MILIONA"},
                                             {"MILIJARDA", "MILIJARDE", "MILIJARDI"}};
    // Words are joined without spaces, as in the header's example.
    return w + kScale[scale][form - 1];
}

}   // namespace

std::string SLOVIMA(Number nAmount, bool lForeign, const std::string &cCurrency, bool lNoCurrency) {
    std::string text = numberTextTrim(nAmount);
    std::string whole = text, frac;
    if (size_t dot = text.find('.'); dot != std::string::npos) {
        whole = text.substr(0, dot);
        frac = text.substr(dot + 1);
    }
    // A minus sign becomes a zero and is then stripped with the leading zeros, so the words are
    // those of the amount's absolute value.
    for (char &c : whole)
        if (c == '-')
            c = '0';
    // The scale words end at milliards: a whole part of 10^12 or more (or one too wide
    // for the plain text form) is written in digits rather than in words that misname it.
    size_t nz = whole.find_first_not_of('0');
    std::string digits = nz == std::string::npos ? std::string() : whole.substr(nz);
    std::string words;
    // A text holding an asterisk is used as the words unchanged, and no cents are added to it.
    if (text.find('*') != std::string::npos) {
        words = text;
    } else if (digits.size() > 12) {
        words = digits;
    } else {
        // Pads to a multiple of three: "1234" becomes "001234", giving group 1 at scale 1 and
        // group 234 at scale 0.
        while (digits.size() % 3)
            digits.insert(digits.begin(), '0');
        size_t groups = digits.size() / 3;
        for (size_t g = 0; g < groups; ++g) {
            int value = (digits[g * 3] - '0') * 100 + (digits[g * 3 + 1] - '0') * 10 +
                        (digits[g * 3 + 2] - '0');
            words += groupWords(value, int(groups - 1 - g));
        }
    }
    // A whole part of zeros, as in 0.50, is written as NULA.
    if (words.empty())
        words = "NULA";
    if (lNoCurrency)
        return words;
    std::string out = words + " ";
    if (lForeign) {
        out += cCurrency;
    } else {
        size_t n = whole.size();
        bool endsIn1 = n >= 1 && whole[n - 1] == '1';
        // Endings in 11 take "dinara": 21 gives "dinar", but 11 and 111 give "dinara".
        bool endsIn11 = n >= 2 && whole[n - 2] == '1' && endsIn1;
        out += (endsIn1 && !endsIn11) ? "dinar" : "dinara";
    }
    if (!frac.empty() && text.find('*') == std::string::npos) {
        // The cents are the first two decimals, not rounded, and a single decimal "5" becomes
        // "50".
        std::string cents = frac.substr(0, 2);
        if (cents.size() == 1)
            cents += '0';
        out += " " + cents + "/100";
    }
    return out;
}

}   // namespace veldra
