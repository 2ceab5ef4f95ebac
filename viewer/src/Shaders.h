#pragma once

#include <string>

namespace Talvo::Shaders {

// The vertex shader shared by all programs: reads the 20-byte point records in place (x, y, z
// as floats, the colour word's bytes blue, green, red, alpha) and keeps the depth range 0..1
// of the camera's projection.
inline const char* vertexShared = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 color;
uniform mat4 mWorldViewProj;
uniform float fTime;
out vec4 vertexColor;
out float vertexValid;
void main()
{
    bool valid = !(isnan(position.x) || isnan(position.y) || isnan(position.z));
    vec4 c = mWorldViewProj * vec4(position, 1.0);
    // Points without a measurement lie outside the clip volume.
    gl_Position = valid ? vec4(c.xy, 2.0 * c.z - c.w, c.w) : vec4(2.0, 2.0, 2.0, 1.0);
    vertexColor = vec4(color.rgb, 1.0);
    vertexValid = valid ? 1.0 : 0.0;
}
)";

// Grid triangles with a corner that has no measurement are left out.
inline const char* geometryMesh = R"(#version 330 core
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec4 vertexColor[];
in float vertexValid[];
out vec4 fragmentColor;
void main()
{
    if (vertexValid[0] * vertexValid[1] * vertexValid[2] == 0.0)
        return;
    for (int i = 0; i < 3; ++i) {
        gl_Position = gl_in[i].gl_Position;
        fragmentColor = vertexColor[i];
        EmitVertex();
    }
    EndPrimitive();
}
)";

inline std::string fragmentRGB(bool mesh)
{
    const std::string in = mesh ? "fragmentColor" : "vertexColor";
    return "#version 330 core\nin vec4 " + in + ";\nout vec4 outColor;\nvoid main() { outColor = " + in + "; }\n";
}

inline const char* fragmentMono = R"(#version 330 core
out vec4 outColor;
void main() { outColor = vec4(0.0, 1.0, 0.0, 1.0); }
)";

} // namespace Talvo::Shaders
