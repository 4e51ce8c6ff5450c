// SPDX-License-Identifier: GPL-3.0-or-later
// HART response texts: what a device's nonzero response code means for the
// command it answered, as the operator reads it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tvm/hart_tables.h"
#include "tvmplat/cp1251.hpp"

namespace {

// A set of command numbers 0..255 written as "1-3, 6, 9" and turned into a
// bit set at compile time; a malformed list does not compile.
struct CommandSet {
    // Command c is kept in word c / 32 at bit c % 32, so eight words cover 0..255. Command 82, for
    // instance, is bit 18 of word 2.
    std::uint32_t bits[8]{};

    // Not explicit, so the string literals in the kResponses rows convert to a CommandSet by
    // themselves. Each pass of the loop takes one number or range, then its comma and the spaces
    // after it; "9, 35, 44-47, 82" sets bits 9, 35, 44, 45, 46, 47 and 82. A space anywhere else
    // is refused, and an empty string gives a set that matches no command.
    consteval CommandSet(const char *list) {
        int i = 0;
        while (list[i]) {
            const int first = Number(list, i);
            // A single number is handled as a range of one, so the loop that sets the bits serves
            // both forms.
            int last = first;
            if (list[i] == '-') {
                ++i;
                last = Number(list, i);
            }
            // A throw reached during constant evaluation is a compile error, so this and the other
            // throws never happen at run time.
            if (last < first) throw "command range runs backwards";
            // Number has already limited last to 255, which keeps c / 32 within 0..7. The shifted
            // one is unsigned because bit 31 is used as well.
            for (int c = first; c <= last; ++c) bits[c / 32] |= std::uint32_t(1) << (c % 32);
            if (list[i] == ',') ++i;
            else if (list[i]) throw "commands are separated by commas";
            while (list[i] == ' ') ++i;
        }
    }

    // Tells whether the command is in the set: for "44-47", command 45 is looked up as bit 13 of
    // word 1.
    constexpr bool Has(int command) const {
        // The range test has to come first: the command may be any int, and a negative or large
        // one would index outside bits.
        return command >= 0 && command <= 255 && (bits[command / 32] >> (command % 32) & 1u) != 0;
    }

private:
    // Reads one decimal number and moves i past its digits, so the caller finds the separator, the
    // '-' or the end of the string at s[i].
    static consteval int Number(const char *s, int &i) {
        // At least one digit is required, which catches an empty item such as "1,,2" and an open
        // range such as "3-".
        if (s[i] < '0' || s[i] > '9') throw "command number expected";
        int n = 0;
        while (s[i] >= '0' && s[i] <= '9') n = n * 10 + (s[i++] - '0');
        // Checked once all digits are read. A number too long for an int does not get this far:
        // signed overflow is itself an error in constant evaluation.
        if (n > 255) throw "command number above 255";
        return n;
    }
};

// Affects only the prefix put before the text, not which row is found.
enum class Kind { Error, Warning };

// One code can have several rows, because its meaning depends on the command: code 9 is a
// linearization value too large for command 131 but a wrong action type for command 137.
struct ResponseText {
    int code;  // response code
    Kind kind;
    const char *text;     // Windows-1251
    CommandSet commands;  // commands the text is given for
};

constexpr Kind E = Kind::Error;
constexpr Kind W = Kind::Warning;

// Device texts by response code and command; wording and spelling are kept
// exactly as operators know them.
constexpr ResponseText kResponses[] = {
    {2, E, "Неверный адрес опроса."_cp1251, "6"},
    {2, E, "Один из кодов запрошенных переменных прибора не верен."_cp1251, "9, 35, 44-47, 82"},
    {3, E, "Значение времени демпфирования слишком велико."_cp1251, "34"},
    {3, E, "Переданное значение слишком велико."_cp1251, "59"},
    {3, E, "Переданное значение фиксированного тока слишком велико."_cp1251, "40, 82"},
    {4, E, "Значение времени демпфирования слишком мало."_cp1251, "34"},
    {4, E, "Переданное значение слишком мало."_cp1251, "59"},
    {4, E, "Переданное значение фиксированного тока слишком мало."_cp1251, "40, 82"},
    {5, E, "Количество принятых байт меньше допустимого."_cp1251,
     "6, 9, 17-19, 22, 34-35, 40, 44-47, 59, 80-82, 123-124, 129, 131, 133, 135-136, "
     "139-143, 146"},
    {6, E, "Ошибка чтения/записи параметра в приборе."_cp1251,
     "1-3, 6, 9, 17-19, 22, 34-38, 40, 42-48, 59, 80-82, 122-126, 128-146"},
    {7, E, "Активен режим защиты от записи."_cp1251,
     "6, 17-19, 22, 34-38, 40, 43-47, 59, 82, 123-124, 126, 129, 131, 133, 135-137, "
     "139-141, 143-144, 146"},
    {7, E, "Неверное значение языка меню."_cp1251, "132"},
    {8, E, "Неверное значение языка меню."_cp1251, "133"},
    {8, E, "Еще идет процесс обновления."_cp1251, "48"},
    {8, W, "Значение времени демпфирования установлено равным ближайшему возможному значению."_cp1251, "34"},
    {8, E, "Значение линеаризации слишком мало."_cp1251, "131"},
    {8, E, "Неверное значение НСХ."_cp1251, "139"},
    {8, E, "Неверное значение разрешения обнуления от геркона."_cp1251, "135"},
    {8, W, "Обновление не прошло."_cp1251, "1-3, 9"},
    {8, E, "Ошибка восстановления заводских параметров."_cp1251, "136"},
    {8, E, "Ошибка записи заводских параметров."_cp1251, "137"},
    {8, W, "Установите значение равным ближайшему возможному значению."_cp1251, "35-37, 59"},
    {9, E, "Значение измеряемой величины слишком велико."_cp1251, "36-37, 43, 82"},
    {9, E, "Значение линеаризации слишком велико."_cp1251, "131"},
    {9, E, "Значнеие минимума преобразования основной переменной слишком велико."_cp1251, "35"},
    {9, E, "Количество знаков после запятой слишком велико."_cp1251, "133, 136"},
    {9, E, "Неверное значение типа действия."_cp1251, "137"},
    {9, E, "Несоответствие значения счетчика изменения конфигурации."_cp1251, "38"},
    {9, E, "Нижний предел сенсора слишком мал."_cp1251, "140, 143"},
    {9, E, "Смещение шкалы слишком велико."_cp1251, "146"},
    {10, E, "Значение измеряемой величины слишком мало."_cp1251, "36-37, 43, 82"},
    {10, E, "Значение порога отсечки слишком мало."_cp1251, "131"},
    {10, E, "Значнеие минимума преобразования основной переменной слишком мало."_cp1251, "35"},
    {10, E, "Неверный режим индикации."_cp1251, "133"},
    {10, E, "Нижний предел сенсора слишком велик."_cp1251, "140"},
    {10, E, "Смещение шкалы слишком мало."_cp1251, "146"},
    {11, E, "Верхний предел сенсора слишком мал."_cp1251, "140"},
    {11, E, "Значение порога отсечки слишком велико."_cp1251, "131"},
    {11, E, "Значнеие максимума преобразования основной переменной слишком велико."_cp1251, "35"},
    {11, E, "Неверное значение типа коэффициента."_cp1251, "125-126"},
    {11, E, "Ошибка подстройки: попытка чрезмерной коррекции."_cp1251, "82"},
    {11, E, "Прибор находится в многоточечном режиме. Токовый выход зафикисрован на значении 4 мА."_cp1251, "40"},
    {11, E, "Токовый выход неактивен (датчик в многоточечном режиме)."_cp1251, "123, 129"},
    {12, E, "Верхний предел сенсора слишком велик."_cp1251, "140"},
    {12, E, "Выбран неверный режим токовой петли."_cp1251, "6"},
    {12, E, "Значение ширины гистерезиса слишком мало."_cp1251, "131"},
    {12, E, "Значнеие максимума преобразования основной переменной слишком мало."_cp1251, "35"},
    {12, E, "Неверное значение типа токового выхода."_cp1251, "129"},
    {13, E, "Значение ширины гистерезиса слишком велико."_cp1251, "131"},
    {13, E,
     "Значнеия минимума и максимума преобразования основной переменной находятся вне допустимых пределов."_cp1251,
     "35"},
    {13, E, "Минимальный диапазон слишком мал."_cp1251, "140"},
    {13, E, "Неверное значение уровня тока ошибки."_cp1251, "129"},
    {13, E, "Ошибка вычислений.  Подстройка не прошла."_cp1251, "82"},
    {14, W, "Динамические переменные возвращены в качестве переменных прибора."_cp1251, "9"},
    {14, W, "Значение диапазона преобразования слишком мало."_cp1251, "35-37, 82"},
    {14, E, "Значение тока ошибки низкого уровня слишком мало."_cp1251, "129"},
    {15, E, "Значение тока ошибки низкого уровня слишком велико."_cp1251, "129"},
    {15, E, "Минимальный диапазон слишком велик."_cp1251, "140"},
    {16, E, "Доступ ограничен."_cp1251, "1-3, 6-9, 12-20, 22, 34-38, 40, 42-48, 59, 82"},
    {16, E, "Значение тока ошибки высокого уровня слишком мало."_cp1251, "129"},
    {17, E, "Значение тока ошибки высокого уровня слишком велико."_cp1251, "129"},
    {17, E, "Переменная, для которой запрошены точки подстройки, отсутствует в приборе."_cp1251, "80-82"},
    {18, E, "Значение тока ошибки высокого уровня меньше значения тока ошибки низкого уровня."_cp1251, "129"},
    {18, E, "Передано недопустимое значение единиц измерения."_cp1251, "35, 82"},
    {19, E, "Подстройка данной переменной не поддерживается."_cp1251, "80-82"},
    {29, E, "Диапазон преобразования основной переменной должен быть не меньше минимального диапазона."_cp1251, "35"},
    {29, E, "Передано недопустимое значение диапазона преобразования."_cp1251, "36-37"},
    {30, W, "Ответ на команду  обрезан."_cp1251, "9"},
    {32, E, "Устройство занято."_cp1251, "6, 12-20, 22, 34-37, 40, 42-47, 59, 80-82"},
    {33, E, "Механизм задержанного ответа запущен."_cp1251, "22, 82"},
    {34, E, "Механизм задержанного ответа выполняется."_cp1251, "22, 82"},
    {35, E, "Механизм задержанного ответа остановлен."_cp1251, "22, 82"},
    {36, E, "Конфликт в механизме задержанного ответа."_cp1251, "22, 82"},
};

// Tested before the table is searched, so it gives the same text for every command; a kResponses
// row with this code would never be reached.
constexpr int kNotSupported = 64;

// Both prefixes end in a space, since the table text is appended with nothing in between.
const char *const kErrorPrefix = "Ошибка прибора: "_cp1251;
const char *const kWarningPrefix = "Предупреждение: "_cp1251;

// The buffer holds the longest table text behind the longer prefix, and
// the generic text with two numbers of any int.
constexpr std::size_t LongestTableText() {
    // Measures the converted Windows-1251 texts, one byte per letter, without the terminating
    // null. It runs at compile time for the assertion below.
    std::size_t longest = 0;
    for (const ResponseText &r : kResponses) longest = std::max(longest, std::char_traits<char>::length(r.text));
    return longest;
}
// The literal is measured unconverted, with two bytes per Cyrillic letter: 30 bytes against 16 in
// Windows-1251. The - 1 drops the terminating null.
constexpr std::size_t kPrefixLength = sizeof "Предупреждение: " - 1;  // UTF-8, so an upper bound
constexpr std::size_t kResponseBufferSize = 256;
// Strictly less, so that the terminating null fits too. A new row with too long a text stops the
// build instead of being cut by snprintf. The generic text is not checked here, but needs only 35
// characters plus two ints of at most 11 each.
static_assert(kPrefixLength + LongestTableText() < kResponseBufferSize,
              "response buffer too small for the longest text");

// Shared by all calls: each ToStrResponse overwrites the previous text, so a caller that keeps one
// must copy it before the next call, and calls must not overlap between threads.
char response_buffer[kResponseBufferSize];

// Linear search in which the first matching row wins; a row added later for the same code and an
// overlapping command would stay hidden. The pointer refers to the static table and remains valid.
const ResponseText *FindResponse(int command, int code) {
    for (const ResponseText &r : kResponses)
        if (r.code == code && r.commands.Has(command)) return &r;
    return nullptr;
}

}  // namespace

// Builds the text in response_buffer and never returns null. Code 14 shows the choice: command 9
// gets a warning, command 129 an error, and command 1, which has no row for it, the generic text
// with both numbers. Code 0 has no row either and would also read as an error, so callers should
// ask only about nonzero codes.
extern "C" const char *ToStrResponse(int command, int code) {
    if (code == kNotSupported) {
        std::snprintf(response_buffer, sizeof response_buffer, "команда %d не поддерживается"_cp1251, command);
    } else if (const ResponseText *r = FindResponse(command, code)) {
        // The table text goes in as an argument, not as the format, so a percent sign in it would
        // be printed unchanged.
        std::snprintf(response_buffer, sizeof response_buffer, "%s%s",
                      r->kind == Kind::Error ? kErrorPrefix : kWarningPrefix, r->text);
    } else {
        // With no row for this pair, the raw numbers are all the operator gets, so both are shown.
        std::snprintf(response_buffer, sizeof response_buffer, "Ошибка HART-команды %d   Код ошибки: %d"_cp1251,
                      command, code);
    }
    return response_buffer;
}
