// A switch: a button with the role "switch" holding a knob.

export default function Toggle(props: { checked: boolean; onChange: (checked: boolean) => void; label?: string }) {
  return (
    <button
      type="button"
      role="switch"
      class="toggle"
      classList={{ "toggle-on": props.checked }}
      aria-checked={props.checked ? "true" : "false"}
      aria-label={props.label}
      onClick={() => props.onChange(!props.checked)}
    >
      <span class="toggle-knob" />
    </button>
  );
}
