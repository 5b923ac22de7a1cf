#pragma once

#include <array>
#include <string>

#include "gameoptions.h"
#include "gamerandom.h"
#include "numora/platform.h"
#include "playerslot.h"

namespace numora::server {

// Operation codes.
enum Operation : int { Add = 0, Subtract = 1, Multiply = 2, Divide = 3 };

// Results above this bound are never asked.
inline constexpr double kMaxAnswer = 100000000.0;

struct Question {
    int operandA = 0;
    int operandB = 0;
    int operation = Add;  // 0..3
    double answer = 0;    // integral for Add/Subtract/Multiply; Divide: cut to 6 decimals
    std::array<double, 4> choices{};
    std::array<double, 4> differences{};  // |choice - answer|
    int correctIndex = 0;                 // the one smallest difference
    int farthestIndex = 0;                // the one largest difference
    int spreadIndex = 0;                  // 0..9, drawn before the question is made
    int level = 1;                        // the level it was made for
    bool specialFlag = false;             // a roulette question
};

// The spread index of a new question: trunc(9 x uniformClosed), 0..8 (9 only on
// an exact 1). Drawn by the new-question step before generateQuestion.
int drawSpreadIndex(GameRandom& random);

// Number of digits of both operands for an operation at a level.
int operandDigits(int operation, int level);

// Makes the question for level (1..5; values outside are clamped) with the
// options' switches and justmode, keeping question.spreadIndex. Draws, in order:
// operation (again while switched off), two digits per position (again while
// the divisor is 0, the answer 0 or above 100000000), exactSlot in justmode,
// then sign and offset per choice (again from choice 0 on every restart).
// Options that switch off all four operations are ignored here.
void generateQuestion(Question& question, int level, bool specialFlag, const GameOptions& options,
                      GameRandom& random);

// The question "operandA operation operandB" at level (clamped to 1..5), its
// choices drawn as generateQuestion draws them (justmode's slot, then sign and
// offset per choice), keeping question.spreadIndex. False, with the question
// untouched, for a formula the game never asks (a bad operation or operand, a
// divisor of 0, an answer of 0 or above 100000000).
bool questionFromOperands(Question& question, int operandA, int operation, int operandB, int level,
                          bool specialFlag, const GameOptions& options, GameRandom& random);

// As above, then simulates every occupied CPU slot in slot order
// (simulateCpuAnswer), drawing after the question's own draws.
void generateQuestion(Question& question, int level, bool specialFlag, const GameOptions& options,
                      GameRandom& random, Players& players);

// The operation's symbol ("＋", "－", "×", "÷"), or empty for a bad code.
const std::string& operationSymbol(int operation);

// Texts sent with the question (CP932).
struct QuestionTexts {
    bool ok = false;                     // false when the operation code was bad: no texts
    std::string question;                // "%d　%s　%d　＝ ？"
    std::array<std::string, 4> choices;  // "%.10g"
    int level = 1;
    int spreadIndex = 0;
    bool specialFlag = false;
};

// Texts of the reveal (CP932).
struct AnswerTexts {
    std::string answer;                      // "%d　%s　%d　＝ %.10g"
    std::array<std::string, 4> differences;  // "%.10g (差：%.10g)"
    int correctIndex = -1;                   // -1 when the operation code was bad
};

// A bad operation code shows the message box "計算式作製エラー" on boxes when given.
QuestionTexts formatQuestionTexts(const Question& question, MessageBoxes* boxes = nullptr);
AnswerTexts formatAnswerTexts(const Question& question, MessageBoxes* boxes = nullptr);

// The C "%.10g" of a value; a zero is "0", whatever its sign bit.
std::string formatNumber(double value);

}  // namespace numora::server
