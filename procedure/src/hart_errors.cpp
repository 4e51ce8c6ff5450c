// SPDX-License-Identifier: GPL-3.0-or-later
#include "procedure/hart_errors.h"

#include <tvm/tvm_const.h>

namespace procedure {

namespace {

// The library's error codes: its text when it gives none, and what the
// operator can do.
struct HartErrorAdvice {
    int32_t code;
    const char *text, *advice;
};
const HartErrorAdvice kAdvice[] = {
    {1, "Нет подключенных HART-устройств",
     "Проверьте подключение приборов и нагрузку 250 Ом в петле, затем повторите поиск."},
    {2, "HART-устройство вернуло код ошибки",
     "Проверьте, не защищён ли прибор от записи и поддерживает ли он команду, затем повторите."},
    {3, "Сбой подстройки тока", "Проверьте цепь токового выхода и повторите подстройку."},
    {4, "Сбой установки фиксированного входа!", "Проверьте, что адрес прибора 0 и токовый выход включён."},
    {5, "Сбой измерения входа!", "Проверьте подключение токовой петли к каналу."},
    {6, "Сбой установки канала CMU", "Проверьте связь с калибратором и повторите."},
    {12, "Нет подключенных устройств", "Подключите приборы, включите их каналы и выполните поиск."},
    {13, "Диапазоны приборов не совпадают!", "Задайте приборам одинаковый диапазон или проверяйте их отдельно."},
    {14, "Диапазон прибора превышает диапазон TVM!",
     "Выберите калибратор с большим диапазоном или уменьшите диапазон прибора."},
    {15, "Диапазоны приборов не определены", "Выполните поиск HART-приборов ещё раз."},
    {TVM_ERR_SENSOR_TRIM, "Сбой подстройки сенсора",
     "Проверьте давление и герметичность, затем повторите подстройку сенсора."},
};

// What a device's own answer tells, found in the library's text: a device
// that stays busy past the retries (response code 32), one protected
// against writes (response code 7).
struct AnswerAdvice {
    const char *found, *advice;
};
const AnswerAdvice kAnswers[] = {
    {"Код ошибки: 32", "Прибор занят: подождите несколько секунд и повторите."},
    {"защиты от записи", "Снимите защиту от записи на приборе и повторите."},
};
const char *const kOtherAdvice = "Проверьте подключение прибора и повторите.";

const char *AdviceOf(const std::string &text, const HartErrorAdvice *known) {
    for (const AnswerAdvice &a : kAnswers)
        if (text.find(a.found) != std::string::npos) return a.advice;
    return known ? known->advice : kOtherAdvice;
}

}  // namespace

std::string HartErrorMessage(int32_t code, const std::string &text, int channel) {
    const HartErrorAdvice *known = nullptr;
    for (const HartErrorAdvice &a : kAdvice)
        if (a.code == code) known = &a;
    std::string message = text.empty() && known ? known->text : text;
    if (channel >= 0 && channel <= 3 && message.rfind("Канал", 0) != 0)
        message = "Канал " + std::to_string(channel + 1) + ": " + message;
    // the library's text as it stands, its sentence closed
    while (!message.empty() && message.back() == ' ') message.pop_back();
    if (!message.empty() && message.back() != '.' && message.back() != '!') message += '.';
    const char *advice = AdviceOf(text, known);
    return message.empty() ? advice : message + " " + advice;
}

}  // namespace procedure
