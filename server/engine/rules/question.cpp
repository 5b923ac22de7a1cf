#include "question.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cpuanswer.h"
#include "numora/text.h"

namespace numora::server {

namespace {

constexpr double kPowersOfTen[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0};

int clampLevel(int level) {
    return std::clamp(level, 1, 5);
}

double cutToMicros(double value) {
    return std::trunc(value * 1000000.0) / 1000000.0;
}

// The exact result of the formula, or 0 (never asked) for a divisor of 0.
double computeAnswer(int operation, int a, int b) {
    switch (operation) {
        case Add:
            return static_cast<double>(a) + b;
        case Subtract:
            return static_cast<double>(a) - b;
        case Multiply:
            return static_cast<double>(a) * static_cast<double>(b);
        default:
            return b == 0 ? 0.0 : cutToMicros(static_cast<double>(a) / b);
    }
}

// A choice cut toward zero from a small negative value is a zero with the
// minus sign, which "%.10g" shows as "-0": zero is zero.
double plainZero(double value) {
    return value == 0.0 ? 0.0 : value;
}

const std::string& formulaError() {
    return SJ("計算式作製エラー");
}

}  // namespace

int drawSpreadIndex(GameRandom& random) {
    return static_cast<int>(9.0 * random.uniformClosed());
}

int operandDigits(int operation, int level) {
    level = clampLevel(level);
    if (operation == Multiply || operation == Divide)
        return level == 1 ? 1 : level - 1;
    return level;
}

namespace {

// The operation, drawn again while the options switch it off. Options that
// switch off all four are not honoured: the draw would otherwise never end.
int drawOperation(const GameOptions& options, GameRandom& random) {
    const bool honourSwitches = !(options.operationOff(Add) && options.operationOff(Subtract) &&
                                  options.operationOff(Multiply) && options.operationOff(Divide));
    int operation;
    do {
        operation = static_cast<int>(4.0 * random.uniformHalfOpen());
    } while (honourSwitches && options.operationOff(operation));
    return operation;
}

// Two operands of the level's digits, a digit of each per position from the
// highest, drawn again while the divisor is 0 or the answer 0 or too large.
void drawOperands(Question& question, GameRandom& random) {
    const int digits = operandDigits(question.operation, question.level);
    for (;;) {
        int a = 0;
        int b = 0;
        int weight = 1;
        for (int e = 1; e < digits; ++e)
            weight *= 10;
        for (int e = digits - 1; e >= 0; --e, weight /= 10) {
            a += static_cast<int>(10.0 * random.uniformHalfOpen()) * weight;
            b += static_cast<int>(10.0 * random.uniformHalfOpen()) * weight;
        }
        if (question.operation == Divide && b == 0)
            continue;
        const double answer = computeAnswer(question.operation, a, b);
        if (answer == 0.0 || answer > kMaxAnswer)
            continue;
        question.operandA = a;
        question.operandB = b;
        question.answer = answer;
        return;
    }
}

// One try at the four choices: false when it must start again (a choice that
// is exact where justmode allows only one, or two differences that look equal).
bool tryChoices(Question& question, int exactSlot, int restartCount, GameRandom& random) {
    const double scale = kPowersOfTen[question.level];
    const double answer = question.answer;
    double smallest = 999999999999.0;
    double largest = 0.0;
    for (int i = 0; i < 4; ++i) {
        const double w = (10.0 - question.spreadIndex + restartCount / 10.0) / 10.0;
        const int s = static_cast<int>(10000.0 * random.uniformClosed());
        const double sign = (s % 2 != 0) ? -1.0 : 1.0;
        const double v = random.uniformClosed();
        const double delta = sign * v * answer * w;
        double d = question.operation == Divide ? cutToMicros(delta) : std::trunc(delta);
        if (exactSlot >= 0) {
            if (i != exactSlot && d == 0.0)
                return false;
            if (i == exactSlot)
                d = 0.0;
        }
        if (question.operation == Divide) {
            question.choices[i] = plainZero(std::trunc((answer + d) * scale) / scale);
            d = question.choices[i] - answer;
        } else {
            question.choices[i] = plainZero(answer + d);
        }
        question.differences[i] = std::fabs(d);
        // Differences count as equal when the players see them equal:
        // 1.1 and 0.9 are both 0.1 away from 1 on the screen, though not
        // as binary fractions, and only one of them would be judged right.
        const std::string shownDifference = formatNumber(question.differences[i]);
        for (int j = 0; j < i; ++j) {
            if (formatNumber(question.differences[j]) == shownDifference)
                return false;
        }
        if (question.differences[i] < smallest) {
            smallest = question.differences[i];
            question.correctIndex = i;
        }
        if (question.differences[i] > largest) {
            largest = question.differences[i];
            question.farthestIndex = i;
        }
    }
    return true;
}

// In justmode the slot of the exact choice first, then the four choices,
// each restart widening the spread a little.
void drawChoices(Question& question, const GameOptions& options, GameRandom& random) {
    int exactSlot = -1;
    if (options.justMode == 1) {
        exactSlot =
            static_cast<int>(static_cast<std::int64_t>(1000000.0 * random.uniformClosed()) % 4);
    }
    question.correctIndex = 0;
    question.farthestIndex = 0;
    for (int restartCount = 0; !tryChoices(question, exactSlot, restartCount, random);
         ++restartCount) {
        question.correctIndex = 0;
        question.farthestIndex = 0;
    }
}

}  // namespace

void generateQuestion(Question& question, int level, bool specialFlag, const GameOptions& options,
                      GameRandom& random) {
    question.level = clampLevel(level);
    question.specialFlag = specialFlag;
    question.operation = drawOperation(options, random);
    drawOperands(question, random);
    drawChoices(question, options, random);
}

bool questionFromOperands(Question& question, int operandA, int operation, int operandB, int level,
                          bool specialFlag, const GameOptions& options, GameRandom& random) {
    if (operation < Add || operation > Divide)
        return false;
    const double answer = computeAnswer(operation, operandA, operandB);
    if (answer == 0.0 || answer > kMaxAnswer || operandA < 0 || operandB < 0)
        return false;
    question.level = clampLevel(level);
    question.specialFlag = specialFlag;
    question.operation = operation;
    question.operandA = operandA;
    question.operandB = operandB;
    question.answer = answer;
    drawChoices(question, options, random);
    return true;
}

void generateQuestion(Question& question, int level, bool specialFlag, const GameOptions& options,
                      GameRandom& random, Players& players) {
    generateQuestion(question, level, specialFlag, options, random);
    for (PlayerSlot& slot : players) {
        if (slot.occupied && slot.isCpu) {
            simulateCpuAnswer(slot, question.choices, question.answer, specialFlag, random);
        }
    }
}

const std::string& operationSymbol(int operation) {
    static const std::string none;
    switch (operation) {
        case Add:
            return SJ("＋");
        case Subtract:
            return SJ("－");
        case Multiply:
            return SJ("×");
        case Divide:
            return SJ("÷");
        default:
            return none;
    }
}

std::string formatNumber(double value) {
    return text::format("%.10g", plainZero(value));
}

QuestionTexts formatQuestionTexts(const Question& question, MessageBoxes* boxes) {
    QuestionTexts texts;
    texts.level = question.level;
    texts.spreadIndex = question.spreadIndex;
    texts.specialFlag = question.specialFlag;
    if (question.operation < Add || question.operation > Divide) {
        if (boxes)
            boxes->info(formulaError());
        return texts;
    }
    texts.ok = true;
    texts.question = text::format(SJ("%d　%s　%d　＝ ？").c_str(), question.operandA,
                                  operationSymbol(question.operation).c_str(), question.operandB);
    for (int i = 0; i < 4; ++i)
        texts.choices[i] = formatNumber(question.choices[i]);
    return texts;
}

AnswerTexts formatAnswerTexts(const Question& question, MessageBoxes* boxes) {
    AnswerTexts texts;
    if (question.operation < Add || question.operation > Divide) {
        if (boxes)
            boxes->info(formulaError());
        return texts;
    }
    texts.answer = text::format(SJ("%d　%s　%d　＝ %s").c_str(), question.operandA,
                                operationSymbol(question.operation).c_str(), question.operandB,
                                formatNumber(question.answer).c_str());
    for (int i = 0; i < 4; ++i) {
        texts.differences[i] =
            text::format(SJ("%s (差：%s)").c_str(), formatNumber(question.choices[i]).c_str(),
                         formatNumber(question.differences[i]).c_str());
    }
    texts.correctIndex = question.correctIndex;
    return texts;
}

}  // namespace numora::server
