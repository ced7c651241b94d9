// The page's lint: TypeScript's recommended rules and Solid's, with any
// assignment of HTML text (innerHTML and its kin) an error.
import js from "@eslint/js";
import solid from "eslint-plugin-solid/configs/typescript";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    ...solid,
    languageOptions: { parser: tseslint.parser, parserOptions: { project: "./tsconfig.json" } },
    rules: {
      ...solid.rules,
      "solid/no-innerhtml": ["error", { allowStatic: false }],
      "solid/no-destructure": "error",
      "no-restricted-properties": [
        "error",
        { property: "innerHTML", message: "Show outside text as text." },
        { property: "outerHTML", message: "Show outside text as text." },
        { property: "insertAdjacentHTML", message: "Show outside text as text." },
      ],
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    // Plain state modules: their promise callbacks are not components' scopes.
    files: ["src/store/**/*.ts", "src/lib/**/*.ts"],
    rules: { "solid/reactivity": "off" },
  },
);
