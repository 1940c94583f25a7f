/*
 * Maps a modem link's numeric progress state to the fixed text clients show for it.
 */
#include "server/core/ModemStates.h"

namespace tarvo {

std::string ModemStateText(std::int32_t state) {
  static const char* const texts[] = {
      "Ошибка!",
      "Инициализация модема...",
      "Набор номера...",
      "Есть подключение!",
      "Сообщение от модема \"NO CARRIER\".",
      "Сообщение от модема \"NO DIALTONE\".",
      "Номер занят.",
      "Сообщение от модема \"NO ANSWER\".",
      "Повторный набор номера...",
      "Пауза перед повторным набором...",
      "Произошло отключение.",
      "Завершение операции",
      "Ожидание ответа от сервера...",
      "Модем не отвечает",
  };
  // State 4 gives the first of the fourteen texts and 17 the last; any other state returns an
  // empty string instead of reading past the table.
  if (state < 4 || state > 17) return {};
  return texts[state - 4];
}

}  // namespace tarvo
