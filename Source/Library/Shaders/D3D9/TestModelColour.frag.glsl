#version 330 core
// A user pixel program for model drawing's tests: the lit colour the model
// vertex program hands on, opaque.
in vec4 v_colour;
out vec4 SV_Target0;
void main() { SV_Target0 = vec4(v_colour.rgb, 1.0); }
