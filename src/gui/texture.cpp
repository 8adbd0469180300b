#include "gui/texture.hpp"

#include <GL/gl.h>

namespace tervol::gui {

void upload_picture(ConnectSession& session, const DecodedPicture& picture) {
  if (session.texture == 0) {
    GLuint name = 0;
    glGenTextures(1, &name);
    session.texture = name;
  }
  glBindTexture(GL_TEXTURE_2D, session.texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (picture.width == session.texture_width && picture.height == session.texture_height) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(picture.width), GLsizei(picture.height), GL_RGBA,
                    GL_UNSIGNED_BYTE, picture.rgba.data());
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(picture.width), GLsizei(picture.height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, picture.rgba.data());
    session.texture_width = picture.width;
    session.texture_height = picture.height;
  }
}

}  // namespace tervol::gui
