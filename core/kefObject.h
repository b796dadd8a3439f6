// Root of every class whose objects the library creates; every live object
// is listed in one process-wide list so the library can print what is alive.
#ifndef KEF_OBJECT_H
#define KEF_OBJECT_H

#include <list>
#include <string>

class kefObject {
 public:
  explicit kefObject(const std::string& name);
  kefObject(const kefObject&) = delete;
  kefObject& operator=(const kefObject&) = delete;

  virtual std::string getName() const;
  virtual ~kefObject();
  virtual void register_object_memory();
  virtual void release_object_memory();

  const std::string& getClassName() const { return class_name; }
  static void print_memory_map();

 protected:
  std::string name;
  std::string class_name;
};

class kefObjectMemory {
 public:
  static std::list<kefObject*>& memory_list();
};

#endif
