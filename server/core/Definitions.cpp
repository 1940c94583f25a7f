/*
 * Turns the numeric codes of Definitions.h into names for log lines and texts for users. Each
 * lookup ignores the enum type and takes a plain int32, so any value a client or file supplied can
 * be passed in; values without a name give an empty result instead of failing.
 */
#include "server/core/Definitions.h"

namespace tarvo {

std::string_view TransportTypeName(std::int32_t type) {
  switch (type) {
    case ttRS232: return "RS232";
    case ttRS485: return "RS485";
    case ttModem: return "Модемное соединение";
    case ttTFTP: return "TrivialFTP";
    case ttUSB: return "USB";
    case ttTCP: return "ModbusTCP";
    case ttTCPRaw: return "TCP";
    default: return "";
  }
}

std::string_view MasterTypeName(std::int32_t type) {
  switch (type) {
    case mtMB: return "Modbus";
    case mtBB: return "Bitbus";
    default: return "";
  }
}

// A code is its own index, so the order of kNames must follow MBResult exactly.
std::string_view ResultName(std::int32_t result) {
  static constexpr std::string_view kNames[] = {
      "mbcOK",         "mbcNoAnswer",     "mbcCheckSumError",  "mbcERC",
      "mbcIFN",        "mbcIDV",          "mbcSDF",            "mbcACK",
      "mbcSDB",        "mbcNACK",         "mbcMPE",            "mbcIDA",
      "mbcWrongAddr",  "mbcWrongFunNumber", "mbcUnknownError", "mbcWrongType",
      "mbcNotEnoughData", "mbcWrongFloat", "mbcNoTransport",   "mbcWrongArchTime",
  };
  // The bound comes from the array size (20 entries), so 20 and -1 give "" rather than reading
  // past the table.
  if (result < 0 || result >= static_cast<std::int32_t>(std::size(kNames))) return "";
  return kNames[result];
}

// Entry 17 is deliberately empty, so mbcWrongFloat also yields "".
std::string ResultText(std::int32_t result) {
  static const char* const texts[] = {
      "Команда выполнена успешно",
      "Прибор не отвечает",
      "Ошибка контрольной суммы",
      "Не удается отправить запрос",
      "Функция не поддерживается прибором (1)",
      "Недопустимые данные (3)",
      "Ошибка доступа (4)",
      "Начало долговременной операции (5)",
      "Прибор занят (6)",
      "Функция не может быть выполнена (7)",
      "Ошибка четности (8)",
      "Недопустимый адрес данных (2)",
      "Не совпадает адрес ModBus",
      "Не совпадает номер функции",
      "Неизвестная ошибка",
      "Ошибка типа",
      "Длина ответа не соответствует запросу",
      "",
      "Отсутствует соединение",
      "Не совпадает время архивной записи",
  };
  // The literal 19 is the last index of the 20 texts and must grow with the table; the char
  // pointer is copied into the returned std::string.
  if (result < 0 || result > 19) return {};
  return texts[result];
}

}  // namespace tarvo
