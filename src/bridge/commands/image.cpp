/*
 * Makes and reads RGBA images kept in the invocation's resource table. "new" checks the bytes
 * against the size through make_image, stores the image and answers its resource id. "rgba" and
 * "size" look an image up by "rid". "from_bytes" and "from_path" always fail with
 * kImageDecodingMissing.
 */
#include "src/bridge/commands/image.hpp"

#include "src/bridge/dispatch/command.hpp"

namespace bm::bridge {

using nlohmann::json;

Result<std::shared_ptr<Image>> make_image(std::string rgba, std::uint32_t width, std::uint32_t height) {
  // Checked here, not where the bytes are drawn: a short buffer would be read past its end.
  const std::uint64_t want = std::uint64_t(width) * height * 4;
  if (rgba.size() != want)
    return fail("the image data holds " + std::to_string(rgba.size()) + " bytes, a " + std::to_string(width) + "x" +
                std::to_string(height) + " image needs " + std::to_string(want));
  auto image = std::make_shared<Image>();
  image->rgba = std::move(rgba);
  image->width = width;
  image->height = height;
  return image;
}

namespace {

CommandResult image_command(Invocation& inv, const Args& args) {
  const std::string& c = inv.command;
  if (c == "new") {
    auto rgba = args.bytes("rgba");
    if (!rgba) return rgba.error();
    auto width = args.get<std::uint32_t>("width");
    if (!width) return width.error();
    auto height = args.get<std::uint32_t>("height");
    if (!height) return height.error();
    auto image = make_image(std::move(*rgba), *width, *height);
    if (!image) return image.error();
    return json(resource_table(inv)->add(std::move(*image)));
  }
  // Every command other than "new" reaches this point. image_commands registers only "rgba" and
  // "size" besides it, so anything here that is not "size" answers the bytes.
  auto rid = args.get<ResourceId>("rid");
  if (!rid) return rid.error();
  auto image = resource_table(inv)->get<Image>(*rid);
  if (!image) return image.error();
  if (c == "size") return text::JsonRecord{{"width", (*image)->width}, {"height", (*image)->height}};
  // The bytes go back as one number each, e.g. a 1x1 opaque red pixel gives [255,0,0,255].
  json bytes = json::array();
  for (unsigned char b : (*image)->rgba) bytes.push_back(b);
  return bytes;
}

}  // namespace

framework::CommandTable image_commands() {
  framework::CommandTable table;
  for (const char* name : {"from_bytes", "from_path"})
    table.add(answered(name, framework::CommandThread::Caller,
                       [](Invocation&) -> CommandResult { return fail(std::string(kImageDecodingMissing)); }));
  for (const char* name : {"new", "rgba", "size"})
    table.add(answered(name, framework::CommandThread::Caller, [](Invocation& inv) {
      Args args(inv.command, inv.body);
      return image_command(inv, args);
    }));
  return table;
}

}  // namespace bm::bridge
