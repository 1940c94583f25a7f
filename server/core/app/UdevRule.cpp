/*
 * Returns the rule template with the value after its first GROUP=" replaced by the given group, or
 * the template unchanged when that field is absent.
 */
#include "server/core/app/UdevRule.h"

namespace tarvo {

std::string UdevRule(const std::string& group) {
  std::string rule = kUdevRuleTemplate;
  const std::string field = "GROUP=\"";
  const std::size_t at = rule.find(field);
  if (at == std::string::npos) return rule;
  const std::size_t from = at + field.size();
  const std::size_t to = rule.find('"', from);
  rule.replace(from, to - from, group);
  return rule;
}

}  // namespace tarvo
