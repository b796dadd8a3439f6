// A kefObject that travels as a serialized block.
#ifndef KEF_DATA_OBJECT_H
#define KEF_DATA_OBJECT_H

#include <cstdint>
#include "core/kefObject.h"

class kefDataObject : public kefObject {
 public:
  explicit kefDataObject(const std::string& name);
  ~kefDataObject() override = default;

  // A registered copy of the whole serialized form, named name + ":serialized".
  // Null when the block cannot be allocated.
  virtual unsigned char* serialize();
  virtual void serializeInPlace(unsigned char* block) = 0;
  virtual int deSerialize(unsigned char* block) = 0;
  virtual int64_t getRawSize() = 0;

  int getMagicType() const { return magic_type; }

 protected:
  int magic_type;
};

#endif
