/*
 * Looks codes up in the tables that codes.h expands from the same lists as the enums, so a
 * position in a table is also the enum's value.
 */
#include "numora/protocol/codes.h"

namespace numora::protocol {

std::optional<Code> codeOf(std::string_view code) {
    for (std::size_t i = 0; i < kCodeTexts.size(); ++i) {
        if (kCodeTexts[i] == code)
            return static_cast<Code>(i);
    }
    return std::nullopt;
}

std::string familyCode(Family family, int index) {
    const FamilyForm form = kFamilyForms[static_cast<std::size_t>(family)];
    // Unchecked: index must be 0..3, where 3 gives '4'.
    const char digit = static_cast<char>('1' + index);
    return form.digitFirst ? std::string{digit, form.letter} : std::string{form.letter, digit};
}

std::optional<FamilyCode> familyOf(std::string_view code) {
    if (code.size() != 2)
        return std::nullopt;
    for (std::size_t i = 0; i < kFamilyForms.size(); ++i) {
        const FamilyForm form = kFamilyForms[i];
        // For "2A" the Choice form takes 'A' as the letter and '2' as the digit, index 1.
        const char letter = form.digitFirst ? code[1] : code[0];
        const char digit = form.digitFirst ? code[0] : code[1];
        if (letter == form.letter && digit >= '1' && digit <= '4')
            return FamilyCode{static_cast<Family>(i), digit - '1'};
    }
    return std::nullopt;
}

}  // namespace numora::protocol
