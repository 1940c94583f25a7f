#pragma once
// The project library: categories of project paths; a category's name is looked for in the name
// a device reports, and the first project of the first matching category is opened.

#include <cstddef>
#include <string>
#include <vector>

namespace tarvo::viewer {

class IProjectLibrary {
 public:
  virtual ~IProjectLibrary() = default;
  virtual void LoadLibrary() = 0;
  virtual void SaveLibrary() = 0;
  // The first project of the first named category (from position 1) whose name occurs in the
  // device name and that holds a project; "" when none.
  virtual std::string FindProjectForDevice(const std::string& deviceName) const = 0;
  // Appends the path (with no comment lines) when the category position exists.
  virtual void AddProject(std::size_t category, const std::string& path) = 0;
};

struct TCategory {
  std::string Name;
  std::vector<std::string> Projects;
  // One list of comment lines per project, in step with Projects.
  std::vector<std::vector<std::string>> Comments;
};

// A library held in memory only: loading and saving do nothing.
class TMemoryLibrary : public IProjectLibrary {
 public:
  // The name a new category gets, to be edited into a device-name fragment.
  static constexpr const char* kNewCategoryName = "TARVO XX.XX.XX.XX";

  void LoadLibrary() override {}
  void SaveLibrary() override {}
  std::string FindProjectForDevice(const std::string& deviceName) const override;
  void AddProject(std::size_t category, const std::string& path) override;

  // Position 0 is the uncategorised category (empty name).
  std::vector<TCategory>& Categories() { return FCategories; }
  const std::vector<TCategory>& Categories() const { return FCategories; }

 private:
  std::vector<TCategory> FCategories;
};

}  // namespace tarvo::viewer
