#include "server/core/app/gui/ServerView.h"

namespace tarvo {

namespace {

std::string Id(std::int32_t id) {
  return "[" + std::to_string(id) + "]";
}

// "COM1 (/dev/ttyS0), 19200 бит/с", or as much of it as is known.
std::string LinkText(const TServerObjectInfo& info) {
  std::string s = info.Port;
  if (!info.Device.empty() && info.Device != info.Port)
    s += s.empty() ? info.Device : " (" + info.Device + ")";
  if (info.Baud > 0) s += (s.empty() ? "" : ", ") + std::to_string(info.Baud) + " бит/с";
  return s;
}

}  // namespace

std::string ObjectCaption(const TServerObjectInfo& info) {
  std::string s = info.ClassName + " " + Id(info.ID);
  const std::string link = LinkText(info);
  const bool isLink = info.LinkID == info.ID;
  if (isLink) return link.empty() ? s : s + ": " + link;
  if (info.LinkID == 0) return s + ": канал не задан";
  s += ": канал " + Id(info.LinkID);
  // A master's link that has gone meanwhile is named by its ID alone.
  return link.empty() ? s : s + " " + link;
}

}  // namespace tarvo
