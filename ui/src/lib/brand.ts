export const PRODUCT_NAME = "Quillmere";
export const PRODUCT_INITIAL = PRODUCT_NAME.charAt(0);
