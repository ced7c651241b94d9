// The product's mark (the logo picture painted in the accent colour) and its
// name in two halves, the second in the accent colour.

export function LogoMark(props: { large?: boolean }) {
  return <span class="logo-mark" classList={{ "logo-mark-lg": !!props.large }} aria-hidden="true" />;
}

export function ProductName() {
  return (
    <>
      Lumi<span class="accent-text">song</span>
    </>
  );
}
