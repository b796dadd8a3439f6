// The frame every exported data operation runs, written once: parse the JSON
// text, print it when asked, choose the voxel type, call the per-type body,
// and turn every failure (an exception included) into a null result with one
// line on standard error. Objects of a call are owned by scope, so every path
// leaves the registry as it was plus the result block.
//
// How to write an export
// ======================
// An export is its keys, its objects and its algorithm call. Write the body
// (a function template over the voxel type, or a plain function for the
// fixed-type and no-voxel-type forms), then the export: one statement that
// names the form, the body and the blocks. The export's own name is written
// once, as the C function's name; the frame takes it from __func__ for its
// messages. Declare the export in interface/quorvex.h too.
//
// The typed forms (named, twoLevel, byBlock, byChoice) link the main block
// as a kefSimpleImage<T> named "inp_image" (Call::inputNamed to rename it),
// in place or converted into T, and hand it to the body as its first
// argument; a refused link gives null before the body runs. The further
// blocks and arguments follow in the export's order, then the parsed
// parameter list (only when the export takes a JSON text), then the debug
// flag. The body reads its keys, links its other inputs with link(),
// prints its debug lines, calls the algorithm and returns detach(...) of its
// result (or a block from kefEigenUtil::serializeAndReturn). It returns
// null on a failure that a link or the algorithm has already reported, or
// fail("why") when it has to say why itself. The frame checks the main
// block (not null, long enough for its header) before anything reads it;
// further blocks are the body's to check (link() refuses a null one).
//
// By name: "datatype" names T, the main block's own code is the fallback.
//
//   template <class T>
//   unsigned char* resampleImageTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug) {
//     ... keys, debug lines ...
//     auto output = kefImageAlgorithms::resampleImage<T>(input, ...);
//     return kefExportFrame::detach(output);
//   }
//   KEF_EXPORT unsigned char* resampleImageWASM(unsigned char* image, const char* json, int debug) {
//     return kefExportFrame::named({__func__, json, debug}, KEF_PER_TYPE(resampleImageTemplate), image);
//   }
//
// Further blocks reach the body after the input: named({__func__, json,
// debug}, KEF_PER_TYPE(resliceImageTemplate), image, transformation) calls
// resliceImageTemplate<T>(input, transformation, plist, debug).
//
// Two-level: T is the main block's own code, "datatype" names the output
// type U. Declare the body in a header, define it in an implementation
// header and instantiate the 64 pairs over a few .cpp files, one
// KEF_FOR_EACH_OUTPUT_TYPE(M, T) line per input type; the export's own unit
// then only refers to them.
//
//   return kefExportFrame::twoLevel({__func__, json, debug},
//                                   KEF_PER_TYPE_PAIR(thresholdImageTemplate), image);
//   // calls thresholdImageTemplate<T, U>(input, plist, debug), input a kefSimpleImage<T>*
//
// By block: T is the main block's own code; "datatype" is not read.
//
//   return kefExportFrame::byBlock({__func__, json, debug}, KEF_PER_TYPE(normalizeImageTemplate), image);
//
// Without a JSON text: the call is {__func__, debug} (a CallWithoutText),
// and the body takes no parameter list. No list is made or printed.
//
//   KEF_EXPORT unsigned char* medianNormalizeImageWASM(unsigned char* image, int debug) {
//     return kefExportFrame::byBlock({__func__, debug}, KEF_PER_TYPE(medianNormalizeImageTemplate), image);
//   }   // calls medianNormalizeImageTemplate<T>(input, debug)
//
// By block, the body parsing the text itself (the type is chosen, and an
// unknown code refused, before the text is looked at; the main image is
// linked before it is): a call without text, the text passed on as an
// ordinary argument and parsed in the body.
//
//   return kefExportFrame::byBlock(kefExportFrame::CallWithoutText(__func__, debug).inputNamed("timeseries_json"),
//                                  KEF_PER_TYPE(computeROITemplate), image, regions, json);
//   // computeROITemplate<T>(input, regions, json, debug):
//   //   auto plist = kefExportFrame::parse(json); if (!plist) return nullptr; ...
//
// By a choice of the export's own: chooser(list, blockCode) gives the type
// code, e.g. the named type when a boolean key is set and float otherwise.
//
//   auto chooser = [](const kefJSONParameterList* plist, int blockCode) {
//     return plist->getBooleanValue("domip", 0) ? kefExportFrame::typeByName(plist, blockCode)
//                                               : kefDataTypes::FLOAT;
//   };
//   return kefExportFrame::byChoice({__func__, json, debug}, chooser, KEF_PER_TYPE(projectImageTemplate),
//                                   image, mask);
//
// Fixed type: no switch; the body (a plain function) links the main block as
// its own type, float, or unsigned char on a private copy:
//
//   unsigned char* morphologyOperationTemplate(unsigned char* image, kefJSONParameterList* plist, int debug) {
//     auto input = kefExportFrame::link<kefSimpleImage<unsigned char>>(image, "inp_image",
//                                                                      kefExportFrame::LinkMode::ownCopy);
//     ...
//   }
//   return kefExportFrame::fixedType({__func__, json, debug}, morphologyOperationTemplate, image);
//
// No voxel type: matrices, vectors, transformations, texts; nothing is
// checked before the body, and there need not be a block at all. A titled
// call prints its list under that title with the prefix "_____".
//
//   return kefExportFrame::noVoxelType(kefExportFrame::Call(__func__, json, debug).titled("from computeGLMJSON"),
//                                      computeGLMTemplate, image, mask, regressors);
//   return kefExportFrame::noVoxelType({__func__, debug}, parseMatrixTextFileTemplate, text);
//
// Dense-matrix results: return kefEigenUtil::serializeAndReturn(matrix, "roi_matrix").
// Transformations: return kefExportFrame::serializeResult(transformation.get()).
// Keys several exports read alike (interpolation, border) are read in
// kefExportKeys.h. A first line that an export prints before its text is
// parsed goes before the return: if (debug) std::cout << "In Smooth Image" << std::endl;
//
// Failures, whatever the form: a null or unparsable JSON text, a null main
// block or one too short for its header give null after one line on
// standard error; a data-type code that is none of the eight gives null
// silently; an exception from the body gives null after one line.
#ifndef KEF_EXPORT_FRAME_H
#define KEF_EXPORT_FRAME_H

#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "core/kefBlock.h"
#include "core/kefDataObject.h"
#include "core/kefDataTypes.h"
#include "core/kefExport.h"
#include "core/kefMemoryManagement.h"
#include "core/kefSimpleData.h"
#include "core/kefSimpleImage.h"
#include "support/kefJSONParameterList.h"

// A per-type body template as an argument of the typed forms: the frame calls
// it with the type tag(s) it chose, and this calls body<T> (or body<T, U>).
#define KEF_PER_TYPE(body)                                                                       \
  [](auto kefTag_, auto&&... kefArgs_) -> unsigned char* {                                       \
    return body<typename decltype(kefTag_)::type>(std::forward<decltype(kefArgs_)>(kefArgs_)...); \
  }
#define KEF_PER_TYPE_PAIR(body)                                                                  \
  [](auto kefInTag_, auto kefOutTag_, auto&&... kefArgs_) -> unsigned char* {                    \
    return body<typename decltype(kefInTag_)::type, typename decltype(kefOutTag_)::type>(        \
        std::forward<decltype(kefArgs_)>(kefArgs_)...);                                          \
  }

namespace kefExportFrame {

// Line prefixes of the parameter-list print: five blanks for the image
// exports, five underscores for a titled list.
constexpr const char* kListPrefix = "     ";
constexpr const char* kTitledListPrefix = "_____";

// A call of an export that takes a JSON text: parsed into the list that the
// body receives. The list is printed when debug is non-zero (or always),
// with the heading " Printing JSON Parameter List" or a title of its own.
struct Call {
  Call(const char* operation_, const char* json_, int debug_)
      : operation(operation_), json(json_), debug(debug_) {}
  Call& titled(const char* title) {
    listTitle = title;
    listPrefix = kTitledListPrefix;
    return *this;
  }
  Call& listedWhateverTheFlag() {
    listAlways = true;
    return *this;
  }
  // The name of the input image that the typed forms link (default
  // "inp_image").
  Call& inputNamed(const char* name) {
    inputName = name;
    return *this;
  }

  static constexpr bool takesText = true;
  const char* operation;
  const char* json;
  int debug;
  const char* listTitle = "";
  const char* listPrefix = kListPrefix;
  bool listAlways = false;
  const char* inputName = "inp_image";
};

// A call of an export without a JSON text: no list is made, and the body
// takes none.
struct CallWithoutText {
  CallWithoutText(const char* operation_, int debug_) : operation(operation_), debug(debug_) {}
  CallWithoutText& inputNamed(const char* name) {
    inputName = name;
    return *this;
  }

  static constexpr bool takesText = false;
  const char* operation;
  int debug;
  const char* inputName = "inp_image";
};

namespace detail {

// The export running now, for the frame's and the bodies' failure lines. The
// library serves one call at a time (see quorvex.h), so one slot suffices.
inline const char*& operationSlot() {
  static const char* name = "quorvex";
  return name;
}

class OperationScope {
 public:
  explicit OperationScope(const char* name) : previous(operationSlot()) { operationSlot() = name; }
  ~OperationScope() { operationSlot() = previous; }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

 private:
  const char* previous;
};

}  // namespace detail

// The name of the export being run.
inline const char* operation() { return detail::operationSlot(); }

// One line "<export>: <why>" on standard error; null, for `return fail(...)`.
inline unsigned char* fail(const std::string& why) {
  std::cerr << operation() << ": " << why << std::endl;
  return nullptr;
}

// The list of a text, or empty after the parser's line on standard error (a
// null text fails like an empty one). For bodies that parse the text
// themselves.
inline std::unique_ptr<kefJSONParameterList> parse(const char* json) {
  auto plist = std::make_unique<kefJSONParameterList>("jsonplist");
  if (!plist->parseJSONString(json)) return nullptr;
  return plist;
}

// The frame reads the main block's type code before any object links to
// it, so a null block, or a registered one too short for its header, is
// refused here.
inline bool blockPresent(const unsigned char* block) {
  if (block == nullptr) {
    fail("null input block");
    return false;
  }
  const int64_t available = kefMemoryManagement::bytesAvailableAt(block);
  if (available >= 0 && available < kefBlock::HEADER_BYTES) {
    std::cerr << "Invalid block: " << available << " bytes cannot hold the block header" << std::endl;
    return false;
  }
  return true;
}

inline int blockTypeCode(const unsigned char* block) { return kefBlock::readInt(block, 4); }

// Type choosers for byChoice: the type that "datatype" names (the block's
// own code when it names none), and the block's own code.
inline int typeByName(const kefJSONParameterList* plist, int blockCode) {
  return kefDataTypes::getTypeCodeFromName(plist->getValue("datatype", ""), blockCode);
}
inline int typeOfBlock(const kefJSONParameterList*, int blockCode) { return blockCode; }

namespace detail {

// Runs f(list) inside the guards every form shares: the export's name for
// the failure lines, the JSON text parsed and printed (for a Call), no
// exception past the C interface. f gets null for a CallWithoutText.
template <class CallT, class F>
unsigned char* run(const CallT& call, F&& f) noexcept {
  OperationScope scope(call.operation);
  try {
    if constexpr (CallT::takesText) {
      if (call.json == nullptr) return fail("null JSON text");
      std::unique_ptr<kefJSONParameterList> plist = parse(call.json);
      if (!plist) return nullptr;
      if (call.debug != 0 || call.listAlways) plist->print(call.listTitle, call.listPrefix);
      return f(plist.get());
    } else {
      return f(static_cast<kefJSONParameterList*>(nullptr));
    }
  } catch (const std::bad_alloc&) {
    fail("not enough memory for the result");
  } catch (const std::exception& e) {
    fail(e.what());
  } catch (...) {
    fail("unexpected failure");
  }
  return nullptr;
}

// body(tags..., args..., [list,] debug): the list only for a Call.
template <class CallT, class Body, class... Args>
unsigned char* invoke(const CallT& call, kefJSONParameterList* plist, Body& body, Args&&... args) {
  if constexpr (CallT::takesText)
    return body(std::forward<Args>(args)..., plist, call.debug);
  else
    return body(std::forward<Args>(args)..., call.debug);
}

}  // namespace detail

// How link() attaches an object to a block: in place (a block of another
// voxel type is still converted into a block of the object's own), or as a
// private copy the object owns and may change.
enum class LinkMode { inPlace = 0, ownCopy = 1 };

// Links a block into a new object of type Obj named `name`; empty on refusal
// (the link has written why).
template <class Obj>
std::unique_ptr<Obj> link(unsigned char* block, const std::string& name, LinkMode mode = LinkMode::inPlace) {
  auto object = std::make_unique<Obj>(name);
  if (!object->linkIntoPointer(block, static_cast<int>(mode))) return nullptr;
  return object;
}

namespace detail {

template <class CallT, class Chooser, class Body, class... Rest>
unsigned char* byChoice(const CallT& call, Chooser& chooser, Body& body, unsigned char* main, Rest&&... rest) {
  return run(call, [&](kefJSONParameterList* plist) -> unsigned char* {
    if (!blockPresent(main)) return nullptr;
    const int code = chooser(static_cast<const kefJSONParameterList*>(plist), blockTypeCode(main));
    return kefDataTypes::dispatch(code, static_cast<unsigned char*>(nullptr), [&](auto tag) -> unsigned char* {
      auto input = link<kefSimpleImage<typename decltype(tag)::type>>(main, call.inputName);
      if (!input) return nullptr;
      return invoke(call, plist, body, tag, input.get(), std::forward<Rest>(rest)...);
    });
  });
}

template <class CallT, class Body, class... Rest>
unsigned char* fixedType(const CallT& call, Body& body, unsigned char* main, Rest&&... rest) {
  return run(call, [&](kefJSONParameterList* plist) -> unsigned char* {
    if (!blockPresent(main)) return nullptr;
    return invoke(call, plist, body, main, std::forward<Rest>(rest)...);
  });
}

template <class CallT, class Body, class... Args>
unsigned char* noVoxelType(const CallT& call, Body& body, Args&&... args) {
  return run(call, [&](kefJSONParameterList* plist) -> unsigned char* {
    return invoke(call, plist, body, std::forward<Args>(args)...);
  });
}

}  // namespace detail

// Every form below but named and twoLevel comes for a Call (the body takes
// the list) and for a CallWithoutText (it does not): {__func__, json, debug}
// or {__func__, debug}.

// The typed forms (byChoice, named, byBlock, twoLevel) link the main block as
// a kefSimpleImage<T> in place (converted when its own type is not T) and
// hand it to the body as its first argument; a refused link gives null
// before the body runs.

// T chosen by chooser(list, main block's code) (list null without a text);
// a code that is none of the eight gives null without a message.
template <class Chooser, class Body, class... Rest>
unsigned char* byChoice(const Call& call, Chooser&& chooser, Body&& body, unsigned char* main, Rest&&... rest) {
  return detail::byChoice(call, chooser, body, main, std::forward<Rest>(rest)...);
}
template <class Chooser, class Body, class... Rest>
unsigned char* byChoice(const CallWithoutText& call, Chooser&& chooser, Body&& body, unsigned char* main,
                        Rest&&... rest) {
  return detail::byChoice(call, chooser, body, main, std::forward<Rest>(rest)...);
}

// By name: "datatype" names T, the main block's own code is the fallback.
template <class Body, class... Rest>
unsigned char* named(const Call& call, Body&& body, unsigned char* main, Rest&&... rest) {
  return detail::byChoice(call, typeByName, body, main, std::forward<Rest>(rest)...);
}

// By block: T is the main block's own code; "datatype" is not read.
template <class Body, class... Rest>
unsigned char* byBlock(const Call& call, Body&& body, unsigned char* main, Rest&&... rest) {
  return detail::byChoice(call, typeOfBlock, body, main, std::forward<Rest>(rest)...);
}
template <class Body, class... Rest>
unsigned char* byBlock(const CallWithoutText& call, Body&& body, unsigned char* main, Rest&&... rest) {
  return detail::byChoice(call, typeOfBlock, body, main, std::forward<Rest>(rest)...);
}

// Two-level: T is the main block's code, "datatype" names the output type U
// (falling back to T). body(TypeTag<T>, TypeTag<U>, input, rest..., list, debug).
template <class Body, class... Rest>
unsigned char* twoLevel(const Call& call, Body&& body, unsigned char* main, Rest&&... rest) {
  return detail::run(call, [&](kefJSONParameterList* plist) -> unsigned char* {
    if (!blockPresent(main)) return nullptr;
    const int inCode = blockTypeCode(main);
    const int outCode = typeByName(plist, inCode);
    return kefDataTypes::dispatch(inCode, static_cast<unsigned char*>(nullptr), [&](auto inTag) {
      return kefDataTypes::dispatch(outCode, static_cast<unsigned char*>(nullptr),
                                    [&](auto outTag) -> unsigned char* {
                                      auto input = link<kefSimpleImage<typename decltype(inTag)::type>>(
                                          main, call.inputName);
                                      if (!input) return nullptr;
                                      return detail::invoke(call, plist, body, inTag, outTag, input.get(), rest...);
                                    });
    });
  });
}

// Fixed type: no switch; the body links the main block as its own type.
template <class Body, class... Rest>
unsigned char* fixedType(const Call& call, Body&& body, unsigned char* main, Rest&&... rest) {
  return detail::fixedType(call, body, main, std::forward<Rest>(rest)...);
}
template <class Body, class... Rest>
unsigned char* fixedType(const CallWithoutText& call, Body&& body, unsigned char* main, Rest&&... rest) {
  return detail::fixedType(call, body, main, std::forward<Rest>(rest)...);
}

// No voxel type: the arguments go to the body unchecked.
template <class Body, class... Args>
unsigned char* noVoxelType(const Call& call, Body&& body, Args&&... args) {
  return detail::noVoxelType(call, body, std::forward<Args>(args)...);
}
template <class Body, class... Args>
unsigned char* noVoxelType(const CallWithoutText& call, Body&& body, Args&&... args) {
  return detail::noVoxelType(call, body, std::forward<Args>(args)...);
}

// The result leaves the call registered without an owner. A result that
// never got a block gives null. A result that only refers to its block (an
// input linked in place) is refused with one line: its block is the host's,
// and returning it would have the host free it twice.
template <class Obj>
unsigned char* detach(std::unique_ptr<Obj>& result) {
  if (!result || result->getRawData() == nullptr) return nullptr;
  if (!result->ownsData())
    return fail("refusing to return a block the result does not own (" + result->getName() + ")");
  unsigned char* block = result->detachRawData();
  result.reset();
  return block;
}

// Objects without a block of their own (transformations) leave as a copy.
inline unsigned char* serializeResult(kefDataObject* result) {
  if (result == nullptr) return nullptr;
  unsigned char* block = result->serialize();
  if (block == nullptr) throw kefAllocationError();
  return block;
}

}  // namespace kefExportFrame

#endif
