/*
 * Fills MyKOLONA records from positional Value arguments, where a Nil argument means not given,
 * and extracts the first line of a column title. Two helpers split the members of New. Some
 * members fall back to a default when Nil, so calling New again on a used column resets them; the
 * others keep their previous value. makeColumn is the short form for the five common members, and
 * every NASLOV_PRVI_RED overload reduces to the string_view one.
 */
#include "ui/kolona.h"

namespace veldra {

namespace {
// Members that always take a value: the given one or their default.
void assignOr(Value &member, Value given, Value dflt) {
    member = given.isNil() ? std::move(dflt) : std::move(given);
}
// Members that only change when a value is given.
void assignIfGiven(Value &member, Value given) {
    if (!given.isNil())
        member = std::move(given);
}
}   // namespace

MyKOLONA &MyKOLONA::New(Value polje, Value naslov, Value tip, Value duz, Value dec, Value inputmask,
                        Value acombo, Value binit, Value calign, Value lvidljiva, Value ltotal,
                        Value clinkAsFoot, Value lenabled, Value btotal, Value nbackcolor,
                        Value nforecolor, Value lUIstomRedu, Value beditingFinished,
                        Value ctraziPolje, Value bposleEditLbl, Value ccompleter,
                        Value aheaderFilter, Value blistw) {
    assignOr(POLJE, std::move(polje), {});
    assignOr(NASLOV, std::move(naslov), {});
    assignOr(TIP, std::move(tip), {});
    assignOr(DUZ, std::move(duz), {});
    // DEC, lVIDLJIVA, lTOTAL and lU_ISTOM_REDU fall back to the same values as their member
    // initialisers; the other always-assigned members fall back to Nil.
    assignOr(DEC, std::move(dec), Value(0));
    assignOr(INPUTMASK, std::move(inputmask), {});
    assignOr(aCOMBO, std::move(acombo), {});
    assignOr(bINIT, std::move(binit), {});
    assignOr(cALIGN, std::move(calign), {});
    assignOr(lVIDLJIVA, std::move(lvidljiva), Value(true));
    assignOr(lTOTAL, std::move(ltotal), Value(false));
    assignOr(cLINK_AS_FOOT, std::move(clinkAsFoot), {});
    assignOr(lENABLED, std::move(lenabled), {});
    assignOr(bTOTAL, std::move(btotal), {});
    assignIfGiven(nBACKCOLOR, std::move(nbackcolor));
    assignIfGiven(nFORECOLOR, std::move(nforecolor));
    assignOr(lU_ISTOM_REDU, std::move(lUIstomRedu), Value(false));
    assignIfGiven(bEDITING_FINISHED, std::move(beditingFinished));
    assignIfGiven(cTRAZI_POLJE, std::move(ctraziPolje));
    assignIfGiven(bPOSLE_EDIT_LBL, std::move(bposleEditLbl));
    assignIfGiven(cCOMPLETER, std::move(ccompleter));
    assignIfGiven(aHEADER_FILTER, std::move(aheaderFilter));
    assignIfGiven(bLISTW, std::move(blistw));
    return *this;
}

MyKOLONA makeColumn(const char *polje, const char *naslov, const char *tip, int duz, int dec) {
    MyKOLONA k;
    // Arguments after the fifth are Nil, so those members take their defaults or keep the values
    // of the freshly built column.
    k.New(Value(polje), Value(naslov), Value(tip), Value(duz), Value(dec));
    return k;
}

std::string NASLOV_PRVI_RED(std::string_view naslov) {
    // Without a line feed, find answers npos and substr takes the whole title; a title Iznos, line
    // feed, RSD gives Iznos.
    return std::string(naslov.substr(0, naslov.find('\n')));
}

std::string NASLOV_PRVI_RED(const std::string &naslov) {
    return NASLOV_PRVI_RED(std::string_view(naslov));
}

std::string NASLOV_PRVI_RED(const char *naslov) {
    // A null pointer counts as the empty title.
    return NASLOV_PRVI_RED(std::string_view(naslov ? naslov : ""));
}

std::string NASLOV_PRVI_RED(const Value &naslov) {
    return naslov.isText() ? NASLOV_PRVI_RED(std::string_view(naslov.text())) : std::string();
}

}   // namespace veldra
